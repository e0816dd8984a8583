#!/usr/bin/env bash
# A small picture's start: kt9conv save --picture on a 320x200 PNG of 256
# colours and a 320x200 JPEG, beside ImageMagick's convert and netpbm's
# pngtopnm | ppmtopcx (jpegtopnm | ppmtopcx) making PCX of the same files.
# Every command goes through the shell, whose start hyperfine takes off, and
# the commands are interleaved round by round: ROUNDS (10) rounds of RUNS (30)
# runs each, the medians taken over all rounds. Then the many-files run:
# save --picture of PICTURES (400) 320x200 pictures, half PNG, half JPEG,
# --out-dir -j 8, its time a picture. Needs hyperfine, imagemagick and netpbm.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
convert=/usr/bin/convert  # ImageMagick's own, whatever stands first on PATH
rounds=${ROUNDS:-10}
runs=${RUNS:-30}
pictures=${PICTURES:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$convert" -size 320x200 -seed 1 plasma:fractal -colors 256 PNG8:small.png
"$convert" -size 320x200 -seed 2 plasma:fractal -quality 90 small.jpg

for ((round = 0; round < rounds; round++)); do
    hyperfine --warmup 5 --runs "$runs" --style none --export-json "round$round.json" \
        -n "kt9conv save --picture small.png" "$conv save out.kt9 --picture small.png" \
        -n "convert small.png out.pcx" "$convert small.png out.pcx" \
        -n "pngtopnm small.png | ppmtopcx" "pngtopnm small.png 2>/dev/null | ppmtopcx > out.pcx 2>/dev/null" \
        -n "kt9conv save --picture small.jpg" "$conv save out.kt9 --picture small.jpg" \
        -n "convert small.jpg out.pcx" "$convert small.jpg out.pcx" \
        -n "jpegtopnm small.jpg | ppmtopcx" "jpegtopnm small.jpg 2>/dev/null | ppmtopcx > out.pcx 2>/dev/null" \
        >/dev/null 2>&1
done

mkdir -p many out
for ((n = 0; n < pictures; n++)); do
    if ((n % 2 == 0)); then
        cp small.png "many/p$n.png"
    else
        cp small.jpg "many/p$n.jpg"
    fi
done
hyperfine --warmup 2 --runs 20 --style none --export-json many.json \
    -n "save --picture $pictures files --out-dir -j 8" \
    "$conv save --picture many/* --out-dir out -j 8" >/dev/null 2>&1

python3 - "$rounds" "$pictures" <<'TABLE'
import json, statistics, sys
rounds, pictures = int(sys.argv[1]), int(sys.argv[2])
times = {}
for r in range(rounds):
    for result in json.load(open("round%d.json" % r))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(t) * 1e3 for name, t in times.items()}
print("| command | median [ms] | against convert | against netpbm |")
print("|:---|---:|---:|---:|")
for name, ms in median.items():
    kind = name.split()[-1] if name.startswith("kt9conv") else None
    if kind:
        peer = median["convert %s out.pcx" % kind]
        pipe = median[[n for n in median if n.endswith("| ppmtopcx") and kind in n][0]]
        print("| `%s` | %.2f | %.2fx | %.2fx |" % (name, ms, ms / peer, ms / pipe))
    else:
        print("| `%s` | %.2f | | |" % (name.replace("|", "\\|"), ms))
many = json.load(open("many.json"))["results"][0]
print()
print("| many-files run | median [ms] | a picture [ms] |")
print("|:---|---:|---:|")
print("| `%s` | %.1f | %.3f |" % (many["command"], many["median"] * 1e3, many["median"] * 1e3 / pictures))
TABLE
