#!/usr/bin/env bash
# A small picture's start: kt9conv save --picture on a 320x200 PNG of 256
# colours, a 320x200 colour JPEG (its colours reduced by libimagequant) and a
# grey one (256 levels at most, none reduced), beside ImageMagick's convert and
# netpbm's pngtopnm | ppmtopcx (jpegtopnm | ppmtopcx) making PCX of the same files.
# Every command goes through the shell, whose start hyperfine takes off, and
# the commands are interleaved round by round: ROUNDS (10) rounds of RUNS (30)
# runs each, the medians taken over all rounds. A save flushes its file to
# disk where the others only write theirs: each picture is also saved to
# standard output, redirected as netpbm's is. BEFORE names another kt9conv
# (an earlier build) to time beside them. Then the many-files run:
# save --picture of PICTURES (400) copies of the PNG, then of the grey JPEG,
# --out-dir -j 8, its time a picture. Needs hyperfine, imagemagick and netpbm.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
before=${BEFORE:+$(realpath "$BEFORE")}
convert=/usr/bin/convert  # ImageMagick's own, whatever stands first on PATH
rounds=${ROUNDS:-10}
runs=${RUNS:-30}
pictures=${PICTURES:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$convert" -size 320x200 -seed 1 plasma:fractal -colors 256 PNG8:small.png
"$convert" -size 320x200 -seed 2 plasma:fractal -quality 90 small.jpg
"$convert" -size 320x200 -seed 3 plasma:fractal -colorspace Gray -quality 90 grey.jpg
pictures_timed=(small.png small.jpg grey.jpg)

commands=()
for picture in "${pictures_timed[@]}"; do
    netpbm=pngtopnm
    [[ $picture == *.jpg ]] && netpbm=jpegtopnm
    commands+=(-n "kt9conv $picture" "$conv save out.kt9 --picture $picture"
        -n "unflushed $picture" "$conv save - --picture $picture > out.kt9"
        -n "convert $picture" "$convert $picture out.pcx"
        -n "netpbm $picture" "$netpbm $picture 2>/dev/null | ppmtopcx > out.pcx 2>/dev/null")
    if [[ -n $before ]]; then
        commands+=(-n "before $picture" "$before save out.kt9 --picture $picture")
    fi
done
for ((round = 0; round < rounds; round++)); do
    hyperfine --warmup 5 --runs "$runs" --style none --export-json "round$round.json" "${commands[@]}" \
        >/dev/null 2>&1
done

# The many-files run on the 256-colour PNG and on the grey JPEG, each copied.
many=()
for picture in small.png grey.jpg; do
    mkdir -p "many-$picture" "out-$picture"
    for ((n = 0; n < pictures; n++)); do cp "$picture" "many-$picture/p$n.${picture##*.}"; done
    many+=(-n "$picture" "$conv save --picture many-$picture/* --out-dir out-$picture -j 8")
done
hyperfine --warmup 2 --runs 20 --style none --export-json many.json "${many[@]}" >/dev/null 2>&1

python3 - "$rounds" "$pictures" "${pictures_timed[@]}" <<'TABLE'
import json, statistics, sys
rounds, pictures, timed = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
times = {}
for r in range(rounds):
    for result in json.load(open("round%d.json" % r))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(t) * 1e3 for name, t in times.items()}
before = any(name.startswith("before ") for name in median)
print("| picture | kt9conv save --picture [ms] | unflushed [ms] | convert [ms] | pngtopnm/jpegtopnm \\| ppmtopcx [ms] | against convert | against netpbm | unflushed against netpbm |"
      + (" before [ms] | against before |" if before else ""))
print("|:---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if before else ""))
for picture in timed:
    ours, raw, im, pbm = (median["%s %s" % (tool, picture)] for tool in ("kt9conv", "unflushed", "convert", "netpbm"))
    row = "| %s | %.2f | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.2fx |" % (picture, ours, raw, im, pbm, ours / im, ours / pbm, raw / pbm)
    if before:
        was = median["before " + picture]
        row += " %.2f | %.2fx |" % (was, ours / was)
    print(row)
print()
print("| many-files run, %d copies, `-j 8` | median [ms] | a picture [ms] |" % pictures)
print("|:---|---:|---:|")
for result in json.load(open("many.json"))["results"]:
    print("| %s | %.1f | %.3f |" % (result["command"], result["median"] * 1e3, result["median"] * 1e3 / pictures))
TABLE
