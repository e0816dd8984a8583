#!/usr/bin/env bash
# Checks that the sources are formatted as .clang-format says, then builds and
# runs every test, plain and under AddressSanitizer with
# UndefinedBehaviorSanitizer (the fuzz corpora replayed in both, the fault
# tests in the second), the thread tests under ThreadSanitizer, then a short
# run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
echo "== format"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
for preset in default asan-ubsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)"
  ctest --preset "$preset" --parallel "$(nproc)"
done

echo "== nosimd (the module's unit tests in plain C++)"
cmake --preset nosimd >/dev/null
cmake --build --preset nosimd --parallel "$(nproc)"
ctest --preset nosimd --parallel "$(nproc)"

echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --parallel "$(nproc)"
ctest --preset tsan

echo "== fuzz"
scripts/fuzz.sh
