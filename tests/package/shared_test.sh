#!/usr/bin/env bash
# Builds kt9 with BUILD_SHARED_LIBS=ON and installs it: the one library,
# libkt9, is a shared one versioned after the project, no archive is
# installed, the example links it through the CMake package and through
# pkg-config (which names it alone), and the installed programs find it.
# Usage: shared_test.sh SOURCE CXX VERSION
set -euo pipefail
# grep reads its input whole in the pipelines below (no -q): a writer cut off by
# an early exit would fail the pipeline, and kt9dump reports a closed pipe.
source=$1
compiler=$2
version=$3
major=${version%%.*}
. "$source/tests/package/example_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "$*"; exit 1; }

cmake -S "$source" -B "$work/build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DKT9_BUILD_TESTS=OFF -DKT9_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" --parallel 4 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the shared build fails"; }
cmake --install "$work/build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name kt9.pc)")/..

file=$libdir/libkt9.so.$version
[ -f "$file" ] || fail "libkt9.so.$version is not installed"
soname=$(readelf -d "$file" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libkt9.so.$major" ] || fail "libkt9's soname is '$soname', not libkt9.so.$major"
libraries=$(cd "$libdir" && find . -maxdepth 1 -name 'lib*.so*' -type f | sed 's|^\./||' | xargs)
[ "$libraries" = "libkt9.so.$version libkt9_convert.so.$version" ] || fail "the shared libraries installed are '$libraries'"
archives=$(cd "$libdir" && find . -maxdepth 1 -name 'lib*.a' | xargs)
[ -z "$archives" ] || fail "the shared build installs $archives"

cmake -S "$source/examples" -B "$work/example" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
check_example "$work/example/kt9_example" "with the shared CMake package"
ldd "$work/example/kt9_example" | grep "libkt9.so.$major => $prefix" >/dev/null ||
    fail "the example does not load the installed libkt9.so.$major"

export PKG_CONFIG_PATH=$libdir/pkgconfig
libs=$(pkg-config --libs-only-l kt9 | xargs)
[ "$libs" = "-lkt9" ] || fail "pkg-config links '$libs', not -lkt9 alone"
# shellcheck disable=SC2046
"$compiler" -std=c++20 -o "$work/pc_example" "$source/examples/host.cpp" $(pkg-config --cflags --libs kt9)
LD_LIBRARY_PATH=$libdir check_example "$work/pc_example" "with pkg-config against the shared libraries"

"$prefix/bin/kt9dump" "$source/samples/tags.kt9" | grep "Line Pixels :  16" >/dev/null ||
    fail "the installed kt9dump does not run on its own"
# tags.kt9's AUTH tag holds the text "kt9 samples".
[ "$("$prefix/bin/kt9conv" tag "$source/samples/tags.kt9" AUTH)" = "kt9 samples" ] ||
    fail "the installed kt9conv does not run on its own"
echo "the shared libraries install, link and load"
