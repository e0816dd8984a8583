#!/usr/bin/env bash
# Peak memory and time of opening a small picture followed by a long tail,
# KT9 beside PNG of the same picture, in one run: Pillow's Image.open and
# load (the kt9 plugin, Pillow's PNG), kt9.load of an open file and of a
# FIFO with an endless writer, gdk-pixbuf-thumbnailer (the loader module
# beside gdk-pixbuf's PNG loader) and gdk_pixbuf_new_from_file. The tails are
# sparse (truncate -s), so they take no disk. Files are named by format and
# whole size: kt9-300M.kt9 is the 2.8 KB sample padded to 300 MB.
#
#   bench/tail_memory.sh [BUILD]     BUILD: build/default by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
sample=$(realpath samples/picture.kt9)
work=$(mktemp -d)
writer=
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null && wait "$writer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export PYTHONPATH="$build/python" GDK_PIXBUF_MODULE_FILE="$build/pixbuf/loaders.cache"
export XDG_DATA_HOME="$build/pixbuf/desktop-data" XDG_DATA_DIRS="$build/pixbuf/desktop-data:/usr/share"
[ -f "$GDK_PIXBUF_MODULE_FILE" ] || { echo "run ctest -R Pixbuf.RegisterLoader first" >&2; exit 1; }
cd "$work"

# The same picture as PNG, made by Pillow from what kt9 loads.
/usr/bin/python3 - "$sample" <<'PY'
import sys
import kt9
from PIL import Image
picture = kt9.load(sys.argv[1])
image = Image.fromarray(picture.pixels, "P")
image.putpalette(kt9.display_colours(picture).tobytes())
image.save("picture.png")
PY
for tail in 100M 129M 300M; do
  cp "$sample" "kt9-$tail.kt9" && truncate -s "$tail" "kt9-$tail.kt9"
  cp picture.png "png-$tail.png" && truncate -s "$tail" "png-$tail.png"
done

measure() {  # label, file, command...
  local label=$1 file=$2
  shift 2
  local result status=0
  result=$(/usr/bin/time -f '%M %e' "$@" 2>&1 >/dev/null | tail -1) || status=$?
  read -r peak seconds <<< "$result"
  printf '| %s | %s | %.1f | %s |\n' "$label" "$file" "$(echo "$peak / 1024" | bc -l)" "$seconds s, exit $status"
}
pillow='import sys, kt9.pillow; from PIL import Image; image = Image.open(sys.argv[1]); image.load()'
from_file='import sys, kt9; kt9.load(open(sys.argv[1], "rb"))'
new_from_file='import sys, gi; gi.require_version("GdkPixbuf", "2.0"); from gi.repository import GdkPixbuf; GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])'

echo "| what | file | peak MiB | time |"
echo "|---|---|---|---|"
for file in kt9-300M.kt9 png-300M.png; do measure "Pillow Image.open + load" "$file" /usr/bin/python3 -c "$pillow" "$file"; done
measure "kt9.load(open file)" kt9-300M.kt9 /usr/bin/python3 -c "$from_file" kt9-300M.kt9
for file in kt9-100M.kt9 png-100M.png kt9-129M.kt9 png-129M.png; do
  measure "gdk-pixbuf-thumbnailer -s 128" "$file" gdk-pixbuf-thumbnailer -s 128 "$file" thumbnail.png
done
for file in kt9-300M.kt9 png-300M.png; do measure "gdk_pixbuf_new_from_file" "$file" /usr/bin/python3 -c "$new_from_file" "$file"; done

# A FIFO: the picture, then zeros until the reader closes its end.
mkfifo stream
{ cat "$sample"; cat /dev/zero; } > stream 2>/dev/null &
writer=$!
measure "kt9.load(open FIFO), endless writer" "picture.kt9 + zeros" /usr/bin/python3 -c "$from_file" stream
