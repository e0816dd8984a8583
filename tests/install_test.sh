#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds examples/ against it
# with find_package(kt9 CONFIG), and runs the example on a sample.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
test -f "$work/prefix/include/kt9/showsave/loader.hpp"
test -x "$work/prefix/bin/kt9dump"
said=$("$work/example/kt9_example" "$source/samples/picture.kt9")
# picture.kt9: 96 by 64 pixels of 4 bits; its centre pixel (48, 32) lies in
# the band, colour 15 - 48 / 8 = 9: red 255 - 9 x 12, green 40 + 9 x 13, blue 9 x 16.
expected="96 x 64, 4 bits, 16 palette entries, centre pixel 9 #939d90"
[ "$said" = "$expected" ] || { echo "the example said \"$said\", not \"$expected\""; exit 1; }
echo "installed package builds and runs"
