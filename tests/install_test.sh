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
count=$("$work/example/kt9_example" "$source/samples/tags.kt9")
# tags.kt9: 4 lines of 16 bytes; only bytes 0 and 15 of its first line are 0.
[ "$count" = "62" ] || { echo "the example counted $count bytes, not 62"; exit 1; }
echo "installed package builds and runs"
