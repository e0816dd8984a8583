#!/usr/bin/env bash
# Builds kt9 with BUILD_SHARED_LIBS=ON and installs it: every library is a
# shared one named and versioned after the project, no archive is installed,
# the example links the shared libraries through the CMake package and through
# pkg-config, and the installed programs find them.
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

for library in kt9_picture kt9_showsave kt9_imagefile kt9_codec kt9_display kt9_platform; do
    file=$libdir/lib$library.so.$version
    [ -f "$file" ] || fail "lib$library.so.$version is not installed"
    soname=$(readelf -d "$file" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "lib$library.so.$major" ] || fail "lib$library's soname is '$soname', not lib$library.so.$major"
    [ ! -e "$libdir/lib$library.a" ] || fail "the shared build installs lib$library.a"
done

cmake -S "$source/examples" -B "$work/example" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
check_example "$work/example/kt9_example" "with the shared CMake package"
ldd "$work/example/kt9_example" | grep "libkt9_showsave.so.$major => $prefix" >/dev/null ||
    fail "the example does not load the installed libkt9_showsave.so.$major"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$compiler" -std=c++20 -o "$work/pc_example" "$source/examples/host.cpp" $(pkg-config --cflags --libs kt9)
LD_LIBRARY_PATH=$libdir check_example "$work/pc_example" "with pkg-config against the shared libraries"

"$prefix/bin/kt9dump" "$source/samples/tags.kt9" | grep "Line Pixels :  16" >/dev/null ||
    fail "the installed kt9dump does not run on its own"
# tags.kt9's AUTH tag holds the text "kt9 samples".
[ "$("$prefix/bin/kt9conv" tag "$source/samples/tags.kt9" AUTH)" = "kt9 samples" ] ||
    fail "the installed kt9conv does not run on its own"
echo "the shared libraries install, link and load"
