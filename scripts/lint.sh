#!/usr/bin/env bash
# Static analysis: clang-tidy with the project's .clang-tidy, and cppcheck,
# over the library (with the test builds' file trace), the programs and the
# fuzz targets. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
sources='kt9/|tools/|fuzz/|samples/|pixbuf/'
cmake -S . -B build/lint -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DKT9_BUILD_TESTS=OFF -DKT9_BUILD_BENCH=OFF -DKT9_FILE_TRACE=ON >/dev/null
tidy=$(run-clang-tidy -p build/lint -quiet "$sources" 2>/dev/null | sed -E 's/\x1b\[[0-9;]*m//g' | grep -E 'warning:|error:' || true)
if [ -n "$tidy" ]; then
  echo "$tidy"
  exit 1
fi
echo "clang-tidy: clean"
cppcheck --quiet --enable=warning,performance,portability --std=c++20 --language=c++ --inline-suppr \
  --error-exitcode=1 -I . -I tools -i pixbuf/pixbuf_test.cpp kt9 tools fuzz samples pixbuf  # GoogleTest's macros, as in tests/, are not read
echo "cppcheck: clean"
