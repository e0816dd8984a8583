#!/usr/bin/env bash
# Embeds kt9 in a host project with add_subdirectory, with the packages of the
# programs, tests and benchmarks hidden, and builds and runs the example there:
# a host needs none of them.
# Usage: embed_test.sh SOURCE CXX
set -euo pipefail
source=$1
compiler=$2
. "$source/tests/package/example_check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<HOST
cmake_minimum_required(VERSION 3.25)
project(embedding_host LANGUAGES CXX)
add_subdirectory("$source" kt9)
add_executable(host "$source/examples/host.cpp")
target_link_libraries(host PRIVATE kt9::kt9)
HOST

hidden=()
for package in CLI11 PNG ZLIB GTest benchmark TIFF PkgConfig pybind11 Python Python3; do
    hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON")
done
cmake -S "$work" -B "$work/build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=Release "${hidden[@]}" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "the embedding host does not configure"; exit 1; }
cmake --build "$work/build" --parallel 4 >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; echo "the embedding host does not build"; exit 1; }
check_example "$work/build/host" "in an embedding host"
for program in kt9dump kt9conv kt9samples kt9_tests kt9bench; do
    if [ -n "$(find "$work/build" -name "$program" -type f)" ]; then
        echo "the embedding host built $program"; exit 1
    fi
done
echo "an embedding host builds and runs the example"
