#!/usr/bin/env bash
# Times kt9conv's show --png and save --png on a 320 by 200, 8-bit picture
# beside netpbm's pcxtoppm | pnmtopng and ppmtopcx on the same picture, and
# gives each one's peak memory. Needs hyperfine and netpbm (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
conv=${KT9CONV:-build/default/conv/kt9conv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture: a diagonal grey ramp of 256 levels.
pgmramp -diagonal 320 200 | pgmtoppm white > "$work/pic.ppm"
pnmtopng "$work/pic.ppm" > "$work/pic.png" 2>/dev/null
ppmtopcx "$work/pic.ppm" > "$work/pic.pcx" 2>/dev/null
"$conv" save "$work/pic.kt9" --png "$work/pic.png"

hyperfine --warmup 5 --runs 50 --style basic --export-markdown "$work/times.md" \
  -n "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png" \
  -n "pcxtoppm | pnmtopng" "pcxtoppm $work/pic.pcx 2>/dev/null | pnmtopng > $work/out2.png 2>/dev/null" \
  -n "kt9conv save --png" "$conv save $work/out1.kt9 --png $work/pic.png" \
  -n "ppmtopcx" "ppmtopcx $work/pic.ppm > $work/out2.pcx 2>/dev/null" >/dev/null
cat "$work/times.md"

echo
echo "| command | peak memory (KiB) |"
echo "|---|---|"
peak() { /usr/bin/time -f %M sh -c "$2" 2>&1 >/dev/null | tail -1 | sed "s/^/| $1 | /; s/\$/ |/"; }
peak "kt9conv show --png" "$conv show $work/pic.kt9 --png $work/out1.png"
peak "pcxtoppm \\| pnmtopng (larger of the two)" "pcxtoppm $work/pic.pcx 2>/dev/null > $work/p.ppm; /usr/bin/time -f %M pnmtopng $work/p.ppm 2>&1 >/dev/null | tail -1 >&2"
peak "kt9conv save --png" "$conv save $work/out1.kt9 --png $work/pic.png"
peak "ppmtopcx" "ppmtopcx $work/pic.ppm 2>/dev/null > $work/out2.pcx"
