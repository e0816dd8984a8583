#!/usr/bin/env bash
# The npm package under node's own test runner (package_test.mjs), against
# what kt9_page_fixtures works out through the host API for the samples and
# the test's own files:
#
#   web/package_test.sh BUILD FIXTURES SAMPLES
#
# BUILD holds the package built by build.sh (BUILD/package), and typescript
# installed by web/npm_install.sh (BUILD/npm), whose tsc checks the package's
# declarations. Exits 77 (skip) where node, npm or emscripten is not installed.
set -euo pipefail

build=${1:?usage: web/package_test.sh BUILD FIXTURES SAMPLES}
fixtures=${2:?}
samples=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
for program in node npm emcmake; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/folder"
cp "$samples"/*.kt9 "$work/folder/"
"$fixtures" make "$samples" "$work/folder"
"$fixtures" expect "$work/folder"/*.kt9 > "$work/expected.json"

KT9_PACKAGE=$build/package KT9_FOLDER=$work/folder KT9_EXPECTED=$work/expected.json \
  KT9_FIXTURES=$fixtures KT9_TSC=$build/npm/node_modules/.bin/tsc \
  KT9_TYPES_TEST=$here/package/types_test.mts node --test "$here/package_test.mjs"
