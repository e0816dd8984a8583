#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed
# kt9-register-imagemagick with a coders folder and a copy of MagickCore's
# magic.xml of the test's own: ImageMagick then knows a KT9 file of no
# extension by its first bytes, from the installed module.
#
#     register_test.sh BUILD IDENTIFY SYSTEM_CODERS SYSTEM_MAGIC_XML SAMPLE
set -euo pipefail
build=$1 identify=$2 system_coders=$3 system_magic=$4 sample=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/kt9-register-imagemagick" ] || fail "kt9-register-imagemagick is not installed"
mkdir "$work/coders" "$work/config"
magic="$work/config/magic.xml"
# Debian's magic.xml, with an entry of the user's own that must stay.
sed 's|<magicmap>|<magicmap>\n  <magic name="MINE" offset="0" target="MINE"/>|' "$system_magic" > "$magic"
chmod 640 "$magic"
cp "$sample" "$work/no-extension"
names() {
  MAGICK_CODER_MODULE_PATH="$work/coders:$system_coders" MAGICK_CONFIGURE_PATH="$work/config" \
    "$identify" -format '%m %wx%h' "$work/no-extension" 2>&1
}
[[ "$(names)" != KT9* ]] || fail "ImageMagick knew the file before the register command ran"
for _ in 1 2; do
  KT9_MAGICK_CODERS="$work/coders" KT9_MAGICK_MAGIC="$magic" "$prefix/bin/kt9-register-imagemagick"
done
[ "$(grep -c 'name="KT9"' "$magic")" = 1 ] || fail "two runs left these entries: $(cat "$magic")"
grep -q 'name="MINE"' "$magic" || fail "the user's own entry was lost: $(cat "$magic")"
[ "$(stat -c %a "$magic")" = 640 ] || fail "magic.xml's permission bits changed"
[ "$(readlink -f "$work/coders/kt9.so")" = "$(readlink -f "$prefix"/lib*/*/ImageMagick-*/modules-Q*/coders/kt9.so)" ] ||
  fail "the coders folder does not hold the installed module: $(ls -l "$work/coders")"
got=$(names)
[ "$got" = "KT9 96x64" ] || fail "identify says '$got' once registered"
