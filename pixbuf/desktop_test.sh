#!/usr/bin/env bash
# The loader module and the desktop files on the real programs, one check a
# call:
#
#   register CACHE MODULE DATA XML   gdk-pixbuf-query-loaders (KT9_QUERY_LOADERS) lists MODULE in
#                                    CACHE beside the modules in KT9_SYSTEM_MODULES, and
#                                    update-mime-database puts the type XML in the data folder DATA
#   thumbnail CACHE CHECK FILE ENTRY the thumbnailer ENTRY's command (gdk-pixbuf-thumbnailer -s 128)
#                                    makes a thumbnail of FILE
#   hostile CACHE CHECK TOOL         the thumbnailer on each file TOOL (kt9_hostile_files) makes:
#                                    at most 64 MiB resident, a thumbnail of the picture's colour,
#                                    or the library's refusal
#   viewer CACHE CHECK FILE [SHOT]   gpicview shows FILE under Xvfb, and a screenshot holds it
#   install BUILD CHECK FILE         cmake --install, kt9-register-desktop (twice), then a
#                                    thumbnail, and file names FILE through the local magic file
#   magic MAGIC SAMPLES              file -m MAGIC names the samples' type and fields
#   mime XML FILE                    xdg-mime query filetype, with XML in a temporary data folder
#
# CHECK is kt9_picture_check. The checks that load the module take the data
# folder from XDG_DATA_DIRS. KT9_PRELOAD, when set, is preloaded into the
# system programs that load the module (a sanitized build's module needs its
# runtime first). Exits 77 (skip) only when a program the check needs is not
# installed.
set -euo pipefail

skip=77
need() {
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "$program" ]; then
      echo "SKIP: $program is not installed (scripts/deps.sh installs it)"
      exit $skip
    fi
  done
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a system program that loads the module, with the cache and the preload.
with_module() {
  local cache=$1
  shift
  env GDK_PIXBUF_MODULE_FILE="$cache" ${KT9_PRELOAD:+LD_PRELOAD="$KT9_PRELOAD"} "$@"
}

work=$(mktemp -d)
source "$(dirname "$0")/../tests/support/screen.sh"
clean_up_at_exit viewer_pid "$work"

command=${1:-}
case "$command" in
register)
  cache=$2 module=$3 data=$4 xml=$5
  query=${KT9_QUERY_LOADERS:?} system_modules=${KT9_SYSTEM_MODULES:?}
  need "$query" update-mime-database
  # The system's modules beside ours, so that the programs still read the
  # formats of the icons they draw.
  modules=("$module")
  for other in "$system_modules"/*.so; do
    [ -f "$other" ] && modules+=("$other")
  done
  env ${KT9_PRELOAD:+LD_PRELOAD="$KT9_PRELOAD"} "$query" "${modules[@]}" > "$work/cache"
  # The module's entry: its name, types, extensions and signature.
  sed -n "\|^\"$module\"\$|,/^\$/p" "$work/cache" > "$work/entry"
  for line in '^"kt9" [0-9]+ ' '^"image/x-kt9" ""$' '^"kt9" ""$' '^"KT9" "" 100$'; do
    grep -Eq "$line" "$work/entry" || fail "the cache's entry for $module has no line like $line: $(cat "$work/cache")"
  done
  mv "$work/cache" "$cache"
  echo "registered $module in $cache"
  # gdk-pixbuf finds a file's module through its MIME type, so the type must
  # be known too.
  rm -rf "$data"
  mkdir -p "$data/mime/packages"
  cp "$xml" "$data/mime/packages/kt9.xml"
  update-mime-database "$data/mime" >/dev/null
  grep -q '^image/x-kt9:\*\.kt9$' "$data/mime/globs" || fail "the MIME database in $data has no *.kt9"
  echo "registered image/x-kt9 in $data"
  ;;

thumbnail)
  cache=$2 check=$3 file=$4 entry=$5
  need gdk-pixbuf-thumbnailer
  # The command of the thumbnailer entry, as a file manager runs it: %s the
  # size, %u the file's URI, %o the thumbnail to write.
  grep -qx 'MimeType=image/x-kt9;' "$entry" || fail "$entry is not for image/x-kt9"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  read -r -a words <<< "$exec_line"
  uri="file://$(realpath "$file")"
  run=()
  for word in "${words[@]}"; do
    case "$word" in
    %s) run+=(128) ;;
    %u) run+=("$uri") ;;
    %o) run+=("$work/thumbnail.png") ;;
    *) run+=("$word") ;;
    esac
  done
  [ "${run[*]:0:3}" = "gdk-pixbuf-thumbnailer -s 128" ] || fail "the entry runs '${run[*]}'"
  with_module "$cache" "${run[@]}" || fail "'${run[*]}' failed"
  head -c 8 "$work/thumbnail.png" | cmp -s - <(printf '\211PNG\r\n\032\n') || fail "the thumbnail is not a PNG file"
  "$check" thumbnail "$work/thumbnail.png" "$file" 128
  ;;

hostile)
  # Pictures of zero runs at and above the pixel limit, as a file manager
  # has them thumbnailed: the promise is 64 MiB for any input.
  cache=$2 check=$3 tool=$4
  need gdk-pixbuf-thumbnailer /usr/bin/time
  readonly most_kib=$((64 * 1024))
  "$tool" "$work" > "$work/set"
  while read -r name limit refusal; do
    file="$work/$name.kt9"
    thumbnail="$work/$name.png"
    status=0
    with_module "$cache" /usr/bin/time -f '%M %U %S' -o "$work/used" \
      gdk-pixbuf-thumbnailer -s 128 "$file" "$thumbnail" 2>"$work/said" || status=$?
    read -r kib user system < <(tail -n 1 "$work/used")
    echo "$name ($(stat -c %s "$file") bytes): $kib KiB resident at most, ${user}s + ${system}s"
    if [ "$kib" -gt "$most_kib" ]; then
      fail "the thumbnail of $name took $kib KiB, more than $most_kib"
    fi
    if [ "$limit" = within ]; then
      [ "$status" -eq 0 ] || fail "no thumbnail of $name: $(cat "$work/said")"
      "$check" plain "$thumbnail" "$file" 128
    else
      if [ "$status" -eq 0 ] || [ -e "$thumbnail" ]; then fail "$name above the limit was thumbnailed"; fi
      grep -qF "$refusal" "$work/said" || fail "$name was refused with '$(cat "$work/said")', not '$refusal'"
    fi
  done < "$work/set"
  ;;

install)
  # cmake --install into a temporary prefix, then the installed register
  # command with a loaders cache of the test's own: a program started with
  # that cache and the prefix's data folder makes a thumbnail.
  build=$2 check=$3 file=$4
  need gdk-pixbuf-thumbnailer update-mime-database file
  prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  module=$(find "$prefix" -path '*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-kt9.so')
  [ -n "$module" ] || fail "no loader module under $prefix/lib*/gdk-pixbuf-2.0/*/loaders"
  for installed in share/thumbnailers/kt9.thumbnailer share/mime/packages/kt9.xml share/misc/magic.d/kt9 bin/kt9-register-desktop; do
    [ -f "$prefix/$installed" ] || fail "$installed is not installed"
  done
  # Debian's file reads /etc/magic before its own database; the test's copy
  # of it stands in, with a line of the user's own that must stay.
  file --version | grep -q 'magic file from /etc/magic:' || fail "file does not read /etc/magic: $(file --version)"
  local_magic="$work/etc-magic"
  printf '# Magic local data for file(1) command.\n0\tstring\tMINE\tthe user'"'"'s own type\n' > "$local_magic"
  chmod 640 "$local_magic"
  file_names() { MAGIC="$local_magic:/usr/share/misc/magic" file -b "$1"; }
  printf 'MINE' > "$work/mine"
  [[ "$(file_names "$file")" != KT9* ]] || fail "file names KT9 files before the register command ran"
  for _ in 1 2; do
    env GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" KT9_MAGIC_FILE="$local_magic" "$prefix/bin/kt9-register-desktop" >/dev/null
  done
  [ "$(grep -c '^0	string	KT9	' "$local_magic")" = 1 ] || fail "two runs left these KT9 entries: $(cat "$local_magic")"
  [ "$(stat -c %a "$local_magic")" = 640 ] || fail "the magic file's permission bits changed"
  got=$(file_names "$file")
  [[ "$got" = "KT9 image data, version 1, "* ]] || fail "file says '$got' for $file once registered"
  [ "$(file_names "$work/mine")" = "the user's own type" ] || fail "the user's own magic entry was lost: $(cat "$local_magic")"
  grep -q "^\"$module\"" "$work/loaders.cache" || fail "kt9-register-desktop did not register $module"
  [ -f "$prefix/share/mime/mime.cache" ] || fail "kt9-register-desktop made no MIME database under $prefix/share/mime"
  env XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" \
    gdk-pixbuf-thumbnailer -s 64 "$file" "$work/thumbnail.png" || fail "the installed module made no thumbnail"
  "$check" thumbnail "$work/thumbnail.png" "$file" 64
  echo "installed under $prefix and registered"
  ;;

viewer)
  cache=$2 check=$3 file=$4 keep=${5:-}
  need Xvfb gpicview xwininfo import
  start_screen "$work" 800x600x24
  # No session bus, no desktop settings: the viewer alone, as a user's would
  # open the file. Leak reports of the GTK stack are not ours.
  env -u DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    GDK_PIXBUF_MODULE_FILE="$cache" ${KT9_PRELOAD:+LD_PRELOAD="$KT9_PRELOAD"} \
    gpicview "$file" >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
  await_picture "$work" gpicview "$viewer_pid" "$check" "$file" 40
  # The viewer's window alone, for the README.
  [ -z "$keep" ] || keep_window "$work" '/gpicview|picture\.kt9/' "$keep"
  ;;

magic)
  magic=$2 samples=$3
  need file
  expected=(
    "picture.kt9: KT9 image data, version 1, 96 x 64, 4 bits a pixel"
    "tags.kt9: KT9 image data, version 1, 16 x 4, 8 bits a pixel"
    "text.kt9: KT9 image data, version 1, 40 x 25, 8 bits a pixel"
    "planar.kt9: KT9 image data, version 1, 64 x 4, 4 bits a pixel, planar"
    "plain.kt9: KT9 image data, version 1, 32 x 8, 2 bits a pixel"
  )
  cd "$samples"
  for line in "${expected[@]}"; do
    name=${line%%:*}
    got=$(file -m "$magic" "$name")
    [ "$got" = "$line" ] || fail "file says '$got', not '$line'"
    type=$(file -b --mime-type -m "$magic" "$name")
    [ "$type" = image/x-kt9 ] || fail "file --mime-type says '$type' for $name"
  done
  # Headers alone, made here: of the palette kinds whose LinePixels counts
  # bytes (the width is worked out from the depth), and damaged ones, whose
  # fields out of place are not told. Fields: HeadSize, bits, LinePixels,
  # lines, PaletteType, and the bytes of the file kept (all by default).
  le16() { printf '\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8)); }
  header() {
    local name=$1 head_size=$2 bits=$3 line_pixels=$4 lines=$5 palette_type=$6 keep=${7:-}
    # shellcheck disable=SC2059 # the format is the header's bytes
    printf "KT9\001$(le16 "$head_size")\\$(printf %03o "$bits")$(le16 "$line_pixels")$(le16 "$lines")\000\000\000\000\000" > "$work/$name"
    if [ "$head_size" -gt 16 ] && [ "$head_size" -lt 4096 ]; then
      head -c $((head_size - 16)) /dev/zero >> "$work/$name"
    fi
    # shellcheck disable=SC2059 # the format is the palette information's bytes
    printf "\\$(printf %03o "$palette_type")\000" >> "$work/$name"
    if [ -n "$keep" ]; then truncate -s "$keep" "$work/$name"; fi
  }
  expected_headers=()
  case_of() {
    local name=$1 said=$2
    shift 2
    header "$name" "$@"
    expected_headers+=("$name: KT9 image data, version 1$said")
  }
  case_of bits1 ", 16 x 3, 1 bit a pixel" 16 1 2 3 0x00
  case_of bits2 ", 12 x 4, 2 bits a pixel" 16 2 3 4 0x01
  case_of bits4 ", 16 x 5, 4 bits a pixel" 16 4 8 5 0x01
  case_of bits3 ", 6 bytes a line x 2, 3 bits a pixel" 16 3 6 2 0x00
  case_of one-byte ", 1 byte a line x 2, 5 bits a pixel" 16 5 1 2 0x00
  case_of no-bytes ", 0 bytes a line x 2, 6 bits a pixel" 16 6 0 2 0x00
  case_of planes ", 32 x 7, 4 bits a pixel, planar" 16 4 4 7 0x80
  case_of nopalette ", 9 x 2, 8 bits a pixel" 16 8 9 2 0x03
  case_of one-line ", 5 x 1, 8 bits a pixel" 16 8 5 1 0x02
  case_of tags ", 9 x 2, 8 bits a pixel" 30 8 9 2 0x02
  # A planar line holds LinePixels / 8 bytes: 321 across are 320 pixels.
  case_of planar-odd ", 320 x 7, 4 bits a pixel, planar" 16 4 321 7 0x82
  case_of head-past-end ", 4 lines, 4 bits a pixel" 40000 4 96 4 0x02 18
  case_of head-short ", damaged header" 10 4 96 4 0x02
  case_of head-six ", damaged header" 6 4 96 4 0x02
  case_of line-too-long ", 4 lines, 8 bits a pixel" 16 8 2000 4 0x02
  case_of bytes-too-many ", 3 lines, 1 bit a pixel" 16 1 1025 3 0x01
  case_of planar-too-long ", 7 lines, 4 bits a pixel, planar" 16 4 9000 7 0x82
  case_of depth-zero ", 4 lines, 0 bits a pixel" 16 0 10 4 0x02
  case_of depth-sixteen ", 1 line, 16 bits a pixel" 16 16 10 1 0x02
  case_of cut-before-palette-type ", 64 lines, 4 bits a pixel" 16 4 96 64 0x02 16
  case_of cut-in-lines ", 4 bits a pixel" 16 4 96 64 0x02 10
  case_of cut-before-depth "" 16 4 96 64 0x02 6
  cd "$work"
  for line in "${expected_headers[@]}"; do
    got=$(file -m "$magic" "${line%%:*}")
    [ "$got" = "$line" ] || fail "file says '$got', not '$line'"
  done
  # A file that only starts like one is not taken for a picture's size.
  printf 'KT9' > "$work/signature-only"
  got=$(file -b -m "$magic" "$work/signature-only")
  [ "$got" = "KT9 image data" ] || fail "file says '$got' for the bare signature"
  printf 'KX9\001' > "$work/other"
  got=$(file -b -m "$magic" "$work/other")
  [[ "$got" != *KT9* ]] || fail "file takes another file for KT9: '$got'"
  echo "file names ${#expected[@]} samples and ${#expected_headers[@]} headers"
  ;;

mime)
  xml=$2 file=$3
  need update-mime-database xdg-mime mimetype
  mkdir -p "$work/data/mime/packages"
  cp "$xml" "$work/data/mime/packages/kt9.xml"
  update-mime-database "$work/data/mime" >/dev/null
  # The generic desktop's lookup, through the database made here alone.
  query() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
      XDG_DATA_HOME="$work/data" XDG_DATA_DIRS="$work/data" xdg-mime query filetype "$1"
  }
  type=$(query "$file")
  [ "$type" = image/x-kt9 ] || fail "xdg-mime says '$type' for $file"
  # By its content alone, under another name, and by its name alone.
  cp "$file" "$work/unnamed"
  type=$(query "$work/unnamed")
  [ "$type" = image/x-kt9 ] || fail "xdg-mime says '$type' for the file without its extension"
  printf 'not a picture' > "$work/named.kt9"
  type=$(query "$work/named.kt9")
  [ "$type" = image/x-kt9 ] || fail "xdg-mime says '$type' for a .kt9 name"
  echo "xdg-mime names image/x-kt9"
  ;;

*)
  echo "usage: desktop_test.sh register|thumbnail|hostile|install|viewer|magic|mime ..." >&2
  exit 2
  ;;
esac
