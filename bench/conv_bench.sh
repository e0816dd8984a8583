#!/usr/bin/env bash
# Times kt9conv's show --png and save --picture on a 320 by 200, 8-bit picture
# beside netpbm's pcxtoppm | pnmtopng and ppmtopcx on the same picture, and
# gives each one's peak memory. With BEFORE naming another kt9conv (an
# earlier build), show --png of five pictures by both, interleaved: ROUNDS (8)
# rounds of RUNS (40) runs, the files' sizes and the medians over all rounds.
# Needs hyperfine, netpbm, imagemagick (for BEFORE's pictures) and python3 (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
conv=${KT9CONV:-build/default/tools/kt9conv/kt9conv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture: a diagonal grey ramp of 256 levels.
pgmramp -diagonal 320 200 | pgmtoppm white > "$work/pic.ppm"
pnmtopng "$work/pic.ppm" > "$work/pic.png" 2>/dev/null
ppmtopcx "$work/pic.ppm" > "$work/pic.pcx" 2>/dev/null
"$conv" save "$work/pic.kt9" --picture "$work/pic.png"

# Commands that need no shell run without one; the pipeline needs one, whose
# start hyperfine measures and takes off.
hyperfine -N --warmup 20 --runs 300 --style basic --output "$work/out2.pcx" --export-json "$work/direct.json" \
  -n "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png" \
  -n "kt9conv save --picture" "$conv save $work/out1.kt9 --picture $work/pic.png" \
  -n "ppmtopcx" "ppmtopcx $work/pic.ppm" >/dev/null 2>&1
hyperfine --warmup 20 --runs 300 --style basic --export-json "$work/pipeline.json" \
  -n "pcxtoppm | pnmtopng" "pcxtoppm $work/pic.pcx 2>/dev/null | pnmtopng > $work/out2.png 2>/dev/null" >/dev/null 2>&1
# The median is the figure to compare: the machine's other work makes the mean jump.
python3 - "$work/direct.json" "$work/pipeline.json" <<'TABLE'
import json, sys
print("| command | median [ms] | mean [ms] | min [ms] |")
print("|:---|---:|---:|---:|")
for name in sys.argv[1:]:
    for r in json.load(open(name))["results"]:
        print("| `%s` | %.2f | %.2f | %.2f |" % (r["command"].replace("|", "\\|"), r["median"] * 1e3, r["mean"] * 1e3, r["min"] * 1e3))
TABLE
echo
echo "| command | peak memory (KiB) |"
echo "|---|---|"
peak() { /usr/bin/time -f %M sh -c "$2" 2>&1 >/dev/null | tail -1 | sed "s/^/| $1 | /; s/\$/ |/"; }
peak "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png"
peak "pcxtoppm \\| pnmtopng (the larger of the two)" "pcxtoppm $work/pic.pcx 2>/dev/null | pnmtopng > $work/out2.png 2>/dev/null"
peak "kt9conv save --picture" "$conv save $work/out1.kt9 --picture $work/pic.png"
peak "ppmtopcx" "ppmtopcx $work/pic.ppm 2>/dev/null > $work/out2.pcx"

if [[ -z ${BEFORE:-} ]]; then exit 0; fi
before=$(realpath "$BEFORE")
convert=/usr/bin/convert  # ImageMagick's own, whatever stands first on PATH
"$convert" -size 320x200 -seed 1 plasma:fractal -colors 256 PNG8:"$work/plasma.png"
"$convert" -size 640x350 -seed 4 plasma:fractal -colors 16 PNG8:"$work/sixteen.png"
"$convert" -size 640x480 -seed 5 plasma:fractal -colorspace Gray -threshold 50% -colors 2 PNG8:"$work/two.png"
for picture in plasma sixteen two; do "$conv" save "$work/$picture.kt9" --picture "$work/$picture.png"; done
cp samples/picture.kt9 "$work/sample.kt9"
cp "$work/pic.kt9" "$work/ramp.kt9"
shown=(ramp sample plasma sixteen two)
commands=()
for picture in "${shown[@]}"; do
    commands+=(-n "now $picture" "$conv show $work/$picture.kt9 --png $work/now-$picture.png"
        -n "before $picture" "$before show $work/$picture.kt9 --png $work/before-$picture.png")
done
for ((round = 0; round < ${ROUNDS:-8}; round++)); do
    hyperfine -N --warmup 10 --runs "${RUNS:-40}" --style none --export-json "$work/png$round.json" \
        "${commands[@]}" >/dev/null 2>&1
done
echo
python3 - "$work" "${ROUNDS:-8}" "${shown[@]}" <<'PNG'
import glob, json, os, statistics, sys
work, rounds, shown = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {}
for r in range(rounds):
    for result in json.load(open("%s/png%d.json" % (work, r)))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(t) * 1e3 for name, t in times.items()}
print("| picture (KT9) | PNG before [bytes] | PNG now [bytes] | before [ms] | now [ms] | now against before |")
print("|:---|---:|---:|---:|---:|---:|")
for picture in shown:
    was, now = median["before " + picture], median["now " + picture]
    sizes = [os.path.getsize("%s/%s-%s.png" % (work, build, picture)) for build in ("before", "now")]
    print("| %s | %d | %d | %.2f | %.2f | %.2fx |" % (picture, sizes[0], sizes[1], was, now, now / was))
PNG
