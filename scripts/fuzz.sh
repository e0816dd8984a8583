#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seeds and
# kept regression inputs for a bounded time (FUZZ_SECONDS, default 30), all at
# once. A finding fails the run and leaves its input in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  echo "Skipping the fuzz runs: clang++ with its libFuzzer runtime (Debian: clang, libclang-rt-14-dev) is missing."
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "$(nproc)" >/dev/null
seeds=build/fuzz/seeds
rm -rf "$seeds" build/fuzz/findings
build/fuzz/fuzz/kt9seeds "$seeds"
mkdir -p build/fuzz/findings
targets=(dump show decode roundtrip save tags load sequence retag)
# The picture import of save --picture, where its libraries are found (its
# seeds made without leak checks: libx265, which encodes the HEIC seed, leaks a
# block of its own at exit); its colour reduction's OpenMP threads would
# otherwise spin between pictures.
[ -x build/fuzz/fuzz/kt9_fuzz_import ] && targets+=(import) &&
  ASAN_OPTIONS=detect_leaks=0 build/fuzz/fuzz/kt9importseeds "$seeds/import"
export OMP_NUM_THREADS=1 OMP_WAIT_POLICY=passive
# The loader module's target, built where gdk-pixbuf is found, starts from the dump seeds: whole files.
[ -x build/fuzz/fuzz/kt9_fuzz_pixbuf ] && targets+=(pixbuf) && ln -sfn dump "$seeds/pixbuf"
pids=()
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  build/fuzz/fuzz/kt9_fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
    -dict=fuzz/kt9.dict -print_final_stats=1 -artifact_prefix=build/fuzz/findings/$target- \
    "$corpus" "$seeds/$target" "fuzz/regressions/$target" > "build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/${targets[$i]}.log" | grep -o '[0-9]*$' || true)
    echo "fuzz ${targets[$i]}: ${runs:-?} inputs, no finding"
  else
    echo "fuzz ${targets[$i]}: FINDING, see build/fuzz/${targets[$i]}.log"
    tail -40 "build/fuzz/${targets[$i]}.log"
    failed=1
  fi
done
exit $failed
