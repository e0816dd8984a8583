#!/usr/bin/env bash
# A process's start: kt9conv show --png of a 320x200 and a 640x480 picture (a
# diagonal grey ramp of 256 levels) beside netpbm's pcxtoppm | pnmtopng on the
# same pictures, and beside BEFORE (another kt9conv, an earlier build) where
# it is given; "to standard output" is the same show without the file's
# replacement (hyperfine sends standard output to /dev/null), whose time on
# a busy disk varies the most. The commands are interleaved round by round,
# ROUNDS (30) rounds of RUNS (10) runs each; kt9conv runs without a shell, the pipeline needs
# one, whose start hyperfine measures and takes off. The wall-clock medians
# are over all runs: the machine's other work makes the means jump; the
# processor time (user and system, the pipeline's two programs together) is
# the mean of the rounds' means, as hyperfine gives no run's own. Then, for each
# kt9conv, the page faults of one show (perf stat, the mean of 50 runs), the
# dynamic linker's relocations (LD_DEBUG=statistics) and the shared objects
# it loads (LD_DEBUG=libs). Needs hyperfine, netpbm, perf and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
before=${BEFORE:+$(realpath "$BEFORE")}
rounds=${ROUNDS:-30}
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Each kt9conv is timed as a copy in the work folder, as an installed one is
# a copy: a program just written by the linker was seen to start about 0.1 ms
# slower than a copy of the same file, which would favour BEFORE. (The
# pictures are saved by the original, whose import modules lie beside it.)
saver=$conv
cp "$conv" now-kt9conv
conv=$work/now-kt9conv
if [[ -n $before ]]; then
    cp "$before" before-kt9conv
    before=$work/before-kt9conv
fi

sizes=(320x200 640x480)
commands=()
pipelines=()
for size in "${sizes[@]}"; do
    pgmramp -diagonal "${size%x*}" "${size#*x}" | pgmtoppm white > "$size.ppm"
    pnmtopng "$size.ppm" > "$size.png" 2>/dev/null
    ppmtopcx "$size.ppm" > "$size.pcx" 2>/dev/null
    "$saver" save "$size.kt9" --picture "$size.png"
    commands+=(-n "now $size" "$conv show $size.kt9 --png now-$size.png"
        -n "unreplaced $size" "$conv show $size.kt9 --png -")
    pipelines+=(-n "netpbm $size" "pcxtoppm $size.pcx 2>/dev/null | pnmtopng > netpbm-$size.png 2>/dev/null")
    if [[ -n $before ]]; then
        commands+=(-n "before $size" "$before show $size.kt9 --png before-$size.png"
            -n "before unreplaced $size" "$before show $size.kt9 --png -")
    fi
done
# The first command of a run of hyperfine's was seen slower than the others:
# every other round takes them in the opposite order.
reversed=()
for ((i = ${#commands[@]} - 3; i >= 0; i -= 3)); do reversed+=("${commands[@]:i:3}"); done
for ((round = 0; round < rounds; round++)); do
    order=("${commands[@]}")
    ((round % 2 == 0)) || order=("${reversed[@]}")
    hyperfine -N --warmup 5 --runs "$runs" --style none --export-json "direct$round.json" \
        "${order[@]}" >/dev/null 2>&1
    hyperfine --warmup 5 --runs "$runs" --style none --export-json "pipeline$round.json" \
        "${pipelines[@]}" >/dev/null 2>&1
done
if [[ -n $before ]]; then
    for size in "${sizes[@]}"; do
        cmp -s "now-$size.png" "before-$size.png" || echo "the PNGs of $size differ from BEFORE's"
    done
fi

python3 - "$rounds" "${sizes[@]}" <<'TABLE'
import json, statistics, sys
rounds, sizes = int(sys.argv[1]), sys.argv[2:]
times, cpu = {}, {}
for r in range(rounds):
    for kind in ("direct", "pipeline"):
        for result in json.load(open("%s%d.json" % (kind, r)))["results"]:
            times.setdefault(result["command"], []).extend(result["times"])
            cpu.setdefault(result["command"], []).append(result["user"] + result["system"])
median = {name: statistics.median(t) * 1e3 for name, t in times.items()}
processor = {name: statistics.mean(t) * 1e3 for name, t in cpu.items()}
before = any(name.startswith("before ") for name in median)
for title, figure in (("wall-clock, median", median), ("processor time, mean", processor)):
    print("| picture (%s) | kt9conv show --png [ms] | pcxtoppm \\| pnmtopng [ms] | against netpbm "
          "| to standard output [ms] | that against netpbm |" % title
          + (" before [ms] | before against netpbm | now against before "
             "| before to standard output [ms] | now against before, to standard output |"
             if before else ""))
    print("|:---|---:|---:|---:|---:|---:|" + ("---:|---:|---:|---:|---:|" if before else ""))
    for size in sizes:
        now, pbm = figure["now " + size], figure["netpbm " + size]
        raw = figure["unreplaced " + size]
        row = "| %s | %.2f | %.2f | %.2fx | %.2f | %.2fx |" % (size, now, pbm, now / pbm, raw, raw / pbm)
        if before:
            was, wasRaw = figure["before " + size], figure["before unreplaced " + size]
            row += " %.2f | %.2fx | %.2fx | %.2f | %.2fx |" % (was, was / pbm, now / was, wasRaw,
                                                             raw / wasRaw)
        print(row)
    print()
TABLE

echo "| kt9conv | page faults | relocations (symbols / relative) | shared objects loaded |"
echo "|:---|---:|---:|:---|"
for build in now ${before:+before}; do
    program=$conv
    [[ $build == before ]] && program=$before
    show=("$program" show 320x200.kt9 --png faults.png)
    faults=$(perf stat -x, -r 50 -e page-faults "${show[@]}" 2>&1 >/dev/null | awk -F, '/page-faults/ {print $1}')
    stats=$(LD_DEBUG=statistics "${show[@]}" 2>&1 >/dev/null)
    symbols=$(sed -n 's/.*final number of relocations: *//p' <<<"$stats")
    relative=$(sed -n 's/.*number of relative relocations: *//p' <<<"$stats")
    loaded=$(LD_DEBUG=libs "${show[@]}" 2>&1 >/dev/null | sed -n 's|.*calling init: .*/||p' |
        grep -v '^ld-linux' | paste -sd ' ' || true)
    echo "| $build | $faults | $symbols / $relative | $loaded |"
done
