#!/usr/bin/env bash
# Sets up, builds, and prints the header report of a bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" >/dev/null
build/default/tools/kt9dump/kt9dump samples/tags.kt9
