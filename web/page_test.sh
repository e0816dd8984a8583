#!/usr/bin/env bash
# The viewer page in headless Chromium, driven by puppeteer-core (page_test.cjs)
# from npm, installed from web/package-lock.json under BUILD/npm by
# web/npm_install.sh:
#
#   web/page_test.sh BUILD FIXTURES SAMPLES SHOT
#
# BUILD holds the page built by build.sh (BUILD/page), FIXTURES is
# kt9_page_fixtures, SHOT where the screenshot goes. First checks that the
# page's WebAssembly and scripts are at most 150 KB compressed (gzip -9).
# Exits 77 (skip) where Chromium, node, npm or emscripten is not installed.
set -euo pipefail

build=${1:?usage: web/page_test.sh BUILD FIXTURES SAMPLES SHOT}
fixtures=${2:?}
samples=${3:?}
shot=${4:?}
here=$(cd "$(dirname "$0")" && pwd)
for program in chromium node npm python3; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done
if ! command -v emcmake >/dev/null 2>&1; then
  echo "SKIP: emscripten is not installed, so the page is not built (scripts/deps.sh installs it)"
  exit 77
fi
page=$build/page

echo "== size (gzip -9)"
limit=$((150 * 1024))
total=0
for file in kt9.wasm kt9.js page.js png.js index.html page.css; do
  size=$(gzip -9 -c "$page/$file" | wc -c)
  echo "$file: $size bytes"
  total=$((total + size))
done
echo "the page: $total bytes compressed (at most $limit)"
if [ "$total" -gt "$limit" ]; then
  echo "FAIL: the page is $total bytes compressed, more than $limit" >&2
  exit 1
fi

# puppeteer-core, as web/npm_install.sh installed it.
npm_dir=$build/npm

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The folder the gallery opens: the samples, the test's own files, and a file
# that is not named .kt9, which a folder's listing leaves out.
mkdir "$work/folder"
cp "$samples"/*.kt9 "$work/folder/"
"$fixtures" make "$samples" "$work/folder"
echo "not a picture" > "$work/folder/README.txt"
"$fixtures" expect "$work/folder"/*.kt9 > "$work/expected.json"

echo "== the page in Chromium"
NODE_PATH=$npm_dir/node_modules node "$here/page_test.cjs" "$page" "$work/folder" \
  "$work/expected.json" "$shot" "$work/downloads"
