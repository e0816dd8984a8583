#!/usr/bin/env bash
# Times kt9conv's show --png and save --picture on a 320 by 200, 8-bit picture
# beside netpbm's pcxtoppm | pnmtopng and ppmtopcx on the same picture, and
# gives each one's peak memory. Needs hyperfine, netpbm and python3 (Debian packages).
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
