#!/usr/bin/env bash
# Builds the viewer page into BUILD/page: the library and the page's binding
# compiled to WebAssembly by Debian's emscripten in a build of this project of
# its own (BUILD/wasm, only the library's targets), the page's files beside.
#
#   web/build.sh BUILD
#
# Exits 77 (skip) where emscripten is not installed.
set -euo pipefail

build=${1:?usage: web/build.sh BUILD}
source=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v emcmake >/dev/null 2>&1; then
  echo "SKIP: emscripten is not installed (scripts/deps.sh installs it)"
  exit 77
fi
# emcc's script optimizer needs Debian's node modules, wherever another node
# comes first on the PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# The library's SSE2 code goes to WebAssembly's 128-bit SIMD.
emcmake cmake -S "$source" -B "$build/wasm" -DCMAKE_BUILD_TYPE=Release \
  -DKT9_BUILD_TOOLS=OFF -DKT9_BUILD_BENCH=OFF -DKT9_PAGE_DIR="$build/page" \
  "-DCMAKE_CXX_FLAGS=-msse2 -msimd128" >/dev/null
cmake --build "$build/wasm" --parallel 4
echo "The page is in $build/page: serve it with python3 -m http.server there"
