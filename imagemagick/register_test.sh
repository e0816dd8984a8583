#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed
# kt9-register-imagemagick with a coders folder and a share folder of the
# test's own: ImageMagick then knows a KT9 file of no extension by its first
# bytes, from the installed module. A file of another's there stays.
#
#     register_test.sh BUILD IDENTIFY SYSTEM_CODERS SAMPLE
set -euo pipefail
build=$1 identify=$2 system_coders=$3 sample=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/kt9-register-imagemagick" ] || fail "kt9-register-imagemagick is not installed"
mkdir "$work/coders" "$work/share"
cp "$sample" "$work/no-extension"
names() {
  MAGICK_CODER_MODULE_PATH="$work/coders:$system_coders" MAGICK_CONFIGURE_PATH="$work/share" \
    "$identify" -format '%m %wx%h' "$work/no-extension" 2>&1
}
register() {
  KT9_MAGICK_CODERS="$work/coders" KT9_MAGICK_SHARE="$work/share" "$prefix/bin/kt9-register-imagemagick"
}
[[ "$(names)" != KT9* ]] || fail "ImageMagick knew the file before the register command ran"

# Someone else's magic.xml is not replaced.
echo '<magicmap/>' > "$work/share/magic.xml"
if register 2>/dev/null; then fail "the register command replaced a magic.xml of another's"; fi
[ "$(cat "$work/share/magic.xml")" = '<magicmap/>' ] || fail "a magic.xml of another's was changed"
rm "$work/share/magic.xml"

register
register
for file in coders/kt9.so coders/kt9.la share/magic.xml; do
  [ -L "$work/$file" ] || fail "$file is not linked"
  [ "$(readlink -f "$work/$file")" = "$(readlink -f "$(find "$prefix" -name "$(basename "$file")" -path "*ImageMagick*")")" ] ||
    fail "$file does not name the installed file"
done
got=$(names)
[ "$got" = "KT9 96x64" ] || fail "identify says '$got' once registered"
