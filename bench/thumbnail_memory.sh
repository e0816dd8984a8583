#!/usr/bin/env bash
# Peak memory and time of gdk-pixbuf-thumbnailer -s 128 on the desktop
# tests' hostile KT9 files (zero runs of a few KB at the pixel limit, made by
# kt9_hostile_files), each beside the same picture as a PNG through
# gdk-pixbuf's own PNG loader, in one run.
#
#   bench/thumbnail_memory.sh [BUILD]     BUILD: build/default by default
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PYTHONPATH="$build/python" GDK_PIXBUF_MODULE_FILE="$build/pixbuf/loaders.cache"
export XDG_DATA_HOME="$build/pixbuf/desktop-data" XDG_DATA_DIRS="$build/pixbuf/desktop-data:/usr/share"
[ -f "$GDK_PIXBUF_MODULE_FILE" ] || { echo "run ctest -R Pixbuf.RegisterLoader first" >&2; exit 1; }
"$build/pixbuf/kt9_hostile_files" "$work" | awk '$2 == "within" {print $1}' > "$work/within"

measure() {  # file
  local result status=0
  result=$(/usr/bin/time -f '%M %U' gdk-pixbuf-thumbnailer -s 128 "$1" "$work/thumbnail.png" 2>&1 |
    tail -1) || status=$?
  read -r peak seconds <<< "$result"
  printf '| %s | %s | %.1f | %s s, exit %s |\n' "$(basename "$1")" "$(stat -c %s "$1")" \
    "$(echo "$peak / 1024" | bc -l)" "$seconds" "$status"
}

echo "| file | bytes | peak MiB | user time |"
echo "|---|---|---|---|"
while read -r name; do
  # The same picture as an indexed PNG, made by Pillow from what kt9 loads.
  /usr/bin/python3 - "$work/$name.kt9" "$work/$name.png" <<'PY'
import sys
import kt9
from PIL import Image
picture = kt9.load(sys.argv[1])
image = Image.fromarray(picture.pixels, "P")
image.putpalette(kt9.display_colours(picture).tobytes())
image.save(sys.argv[2])
PY
  measure "$work/$name.kt9"
  measure "$work/$name.png"
done < "$work/within"
