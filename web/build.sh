#!/usr/bin/env bash
# Builds the npm package into BUILD/package and the viewer page on it into
# BUILD/page: the library and the package's binding compiled to WebAssembly
# by Debian's emscripten in a build of this project of its own (BUILD/wasm,
# only the library's targets), the package's and the page's files beside.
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
# The library's SSE2 code goes to WebAssembly's 128-bit SIMD, and its block
# fills and copies to single instructions (bulk memory): every current
# browser and Node 18 run both.
emcmake cmake -S "$source" -B "$build/wasm" -DCMAKE_BUILD_TYPE=Release \
  -DKT9_BUILD_TOOLS=OFF -DKT9_BUILD_BENCH=OFF -DKT9_PAGE_DIR="$build/page" \
  -DKT9_PACKAGE_DIR="$build/package" \
  "-DCMAKE_CXX_FLAGS=-msse2 -msimd128 -mbulk-memory" >/dev/null
cmake --build "$build/wasm" --parallel 4
echo "The package is in $build/package (npm pack there makes its tarball)"
echo "The page is in $build/page: serve it with python3 -m http.server there"
