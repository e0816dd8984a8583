#!/usr/bin/env bash
# A one-file save --picture of photos too large for any display as they are
# (1024x768 and 1600x1200 JPEGs, resampled to fit), by kt9conv and by BEFORE
# (another kt9conv, an earlier build, with its import modules beside it),
# interleaved: ROUNDS (10) rounds of RUNS (10) runs each, the order reversed
# every other round, the medians over all runs. The files both save are
# compared byte for byte. Needs hyperfine, imagemagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
before=$(realpath "${BEFORE:?BEFORE names the kt9conv to compare with}")
convert=/usr/bin/convert  # ImageMagick's own, whatever stands first on PATH
rounds=${ROUNDS:-10}
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sizes=(1024x768 1600x1200)
commands=()
for size in "${sizes[@]}"; do
    "$convert" -size "$size" -seed 4 plasma:fractal -quality 90 "$size.jpg"
    commands+=(-n "now $size" "$conv save now-$size.kt9 --picture $size.jpg"
        -n "before $size" "$before save before-$size.kt9 --picture $size.jpg")
done
reversed=()
for ((i = ${#commands[@]} - 3; i >= 0; i -= 3)); do reversed+=("${commands[@]:i:3}"); done
for ((round = 0; round < rounds; round++)); do
    order=("${commands[@]}")
    ((round % 2 == 0)) || order=("${reversed[@]}")
    hyperfine -N --warmup 2 --runs "$runs" --style none --export-json "round$round.json" \
        "${order[@]}" >/dev/null 2>&1
done
for size in "${sizes[@]}"; do
    cmp -s "now-$size.kt9" "before-$size.kt9" || echo "the KT9 files of $size differ from BEFORE's"
done

python3 - "$rounds" "${sizes[@]}" <<'TABLE'
import json, statistics, sys
rounds, sizes = int(sys.argv[1]), sys.argv[2:]
times = {}
for r in range(rounds):
    for result in json.load(open("round%d.json" % r))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(t) * 1e3 for name, t in times.items()}
print("| JPEG | kt9conv save --picture [ms] | before [ms] | now against before |")
print("|:---|---:|---:|---:|")
for size in sizes:
    now, was = median["now " + size], median["before " + size]
    print("| %s | %.1f | %.1f | %.2fx |" % (size, now, was, now / was))
TABLE
