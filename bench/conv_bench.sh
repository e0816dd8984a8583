#!/usr/bin/env bash
# Times kt9conv's show --png and save --png on a 320 by 200, 8-bit picture
# beside netpbm's pcxtoppm | pnmtopng and ppmtopcx on the same picture, and
# gives each one's peak memory. Needs hyperfine and netpbm (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
conv=${KT9CONV:-build/default/tools/kt9conv/kt9conv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture: a diagonal grey ramp of 256 levels.
pgmramp -diagonal 320 200 | pgmtoppm white > "$work/pic.ppm"
pnmtopng "$work/pic.ppm" > "$work/pic.png" 2>/dev/null
ppmtopcx "$work/pic.ppm" > "$work/pic.pcx" 2>/dev/null
"$conv" save "$work/pic.kt9" --png "$work/pic.png"

# Commands that need no shell run without one; the pipeline needs one, whose
# start hyperfine measures and takes off.
hyperfine -N --warmup 5 --runs 50 --style basic --output "$work/out2.pcx" --export-markdown "$work/direct.md" \
  -n "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png" \
  -n "kt9conv save --png" "$conv save $work/out1.kt9 --png $work/pic.png" \
  -n "ppmtopcx" "ppmtopcx $work/pic.ppm" >/dev/null 2>&1
hyperfine --warmup 5 --runs 50 --style basic --export-markdown "$work/pipeline.md" \
  -n "pcxtoppm | pnmtopng" "pcxtoppm $work/pic.pcx 2>/dev/null | pnmtopng > $work/out2.png 2>/dev/null" >/dev/null 2>&1
echo "| command | mean [ms] | min [ms] | max [ms] |"
echo "|:---|---:|---:|---:|"
cat "$work/direct.md" "$work/pipeline.md" | grep '^| `' | sed -E 's/ \| [^|]* \|$/ |/'
echo
echo "| command | peak memory (KiB) |"
echo "|---|---|"
peak() { /usr/bin/time -f %M sh -c "$2" 2>&1 >/dev/null | tail -1 | sed "s/^/| $1 | /; s/\$/ |/"; }
peak "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png"
peak "pcxtoppm \\| pnmtopng (the larger of the two)" "pcxtoppm $work/pic.pcx 2>/dev/null | pnmtopng > $work/out2.png 2>/dev/null"
peak "kt9conv save --png" "$conv save $work/out1.kt9 --png $work/pic.png"
peak "ppmtopcx" "ppmtopcx $work/pic.ppm 2>/dev/null > $work/out2.pcx"
