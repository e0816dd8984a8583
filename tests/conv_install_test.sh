#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks kt9conv as a user
# meets it there: the installed program finds its picture import modules, its
# other commands link none of the picture libraries, and the manual pages and
# the bash completion are where man and bash look.
# Usage: conv_install_test.sh BUILD
set -euo pipefail
# grep reads its input whole in the pipelines below (no -q): a writer cut off by
# an early exit would fail the pipeline, and kt9dump reports a closed pipe.
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "$*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
conv=$prefix/bin/kt9conv
[ -x "$conv" ] || fail "kt9conv is not installed"
module=$(find "$prefix" -name kt9conv-import.so)
[ -n "$module" ] || fail "the picture import module is not installed"

# A picture in, from the installed program, far from the build tree.
printf 'P3 4 2 255\n255 0 0  0 255 0  0 0 255  255 255 255\n0 0 0  255 0 0  0 255 0  0 0 255\n' > "$work/in.ppm"
convert "$work/in.ppm" "$work/in.png"
(cd "$work" && "$conv" save out.kt9 --picture in.png) || fail "the installed kt9conv cannot import a picture"
[ "$("$conv" info --json "$work/out.kt9" | grep -o '"width": 4, "height": 2')" = '"width": 4, "height": 2' ] || fail "the import gave another size"

# show and the rest start without the picture libraries.
if ldd "$conv" | grep -E 'libvips|libimagequant|libgdk_pixbuf'; then fail "kt9conv links a picture library at start-up"; fi
ldd "$module" | grep libvips >/dev/null || fail "the module does not link libvips"

# The small module loads libimagequant, and libgomp with it, only to reduce a
# picture's colours, which it does from the installed tree too.
fast=$(find "$prefix" -name kt9conv-import-fast.so)
[ -n "$fast" ] || fail "the small picture import module is not installed"
if ldd "$fast" | grep -E 'libimagequant|libgomp'; then fail "the small module loads the colour reduction as it loads"; fi
(cd "$work" && "$conv" save two.kt9 --picture in.png --colours 2) || fail "the installed kt9conv cannot reduce a picture's colours"
"$conv" info --json "$work/two.kt9" | grep -E '"palette": \["#[0-9a-f]{6}", "#[0-9a-f]{6}"\]' >/dev/null || fail "the reduction did not give 2 colours"

for page in kt9conv kt9dump; do
    file=$prefix/share/man/man1/$page.1
    [ -f "$file" ] || fail "no manual page for $page"
    grep -q "^\.TH ${page^^} 1 " "$file" || fail "$page.1 is not a section 1 page"
    grep -q "@PROJECT_VERSION@" "$file" && fail "$page.1 has no version filled in"
    if command -v man >/dev/null; then
        MANWIDTH=80 man -l "$file" 2>/dev/null | grep "^NAME" >/dev/null || fail "man cannot show $page.1"
    fi
done

completion=$prefix/share/bash-completion/completions/kt9conv
[ -f "$completion" ] || fail "the bash completion is not installed"
offered=$(bash -c "source '$completion'; COMP_WORDS=(kt9conv in); COMP_CWORD=1; _kt9conv; echo \${COMPREPLY[*]}")
[ "$offered" = info ] || fail "the installed completion offers \"$offered\" for in"
echo "kt9conv installed: module, manual pages, completion"
