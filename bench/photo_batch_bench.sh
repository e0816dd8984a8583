#!/usr/bin/env bash
# A batch of photos beside one-file calls on every core, whole runs timed by
# hyperfine and interleaved on the same machine:
#   save -r --picture DIR --out-dir -j CORES        (each picture reduced on its own thread)
#   the same with OMP_NUM_THREADS=4                 (four reduction threads a picture)
#   the batch of KT9CONV_BEFORE, a kt9conv of another build, where it is given
#   xargs -P CORES kt9conv save, one file a call
# on PICTURES (500) photos of SIZE (1024x768) in FORMAT (jpg, or png) it makes
# itself (plasma) in a temporary folder removed at the end. ROUNDS (3) rounds;
# each route's mean time and the processor time it took (user and system,
# all its threads and processes). Needs hyperfine, imagemagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
before=${KT9CONV_BEFORE:+$(realpath "$KT9CONV_BEFORE")}
rounds=${ROUNDS:-3}
pictures=${PICTURES:-500}
size=${SIZE:-1024x768}
format=${FORMAT:-jpg}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in

make_one() {  # number
    convert -size 256x192 -seed $(($1 * 7 + 1)) plasma:fractal -resize "$size!" -depth 8 \
        -quality 85 "in/$(printf 'p%04d' "$1").$format"
}
export -f make_one
export size format
seq 0 $((pictures - 1)) | xargs -P "$cores" -I{} bash -c 'make_one {}'
find in -type f | sort | sed "s|^in/\(.*\)\.$format\$|x/\1.kt9 --picture in/\1.$format|" >save.txt

# Each route must make the same bytes.
"$conv" save -r --picture in --out-dir a -j "$cores" 2>/dev/null
OMP_NUM_THREADS=4 "$conv" save -r --picture in --out-dir b -j "$cores" 2>/dev/null
mkdir -p x && xargs -P "$cores" -L 1 "$conv" save <save.txt
diff -r a b >/dev/null && diff -r a x >/dev/null || { echo "the routes made different files" >&2; exit 1; }
routes=(-n "save -r -j $cores" "$conv save -r --picture in --out-dir a -j $cores"
    -n "save -r -j $cores, OMP_NUM_THREADS=4"
    "env OMP_NUM_THREADS=4 $conv save -r --picture in --out-dir b -j $cores")
if [ -n "$before" ]; then
    "$before" save -r --picture in --out-dir c -j "$cores" 2>/dev/null
    diff -r a c >/dev/null || { echo "the build before made different files" >&2; exit 1; }
    routes+=(-n "save -r -j $cores, the build before" "$before save -r --picture in --out-dir c -j $cores")
fi
routes+=(-n "xargs -P $cores one file a call" "sh -c 'xargs -P $cores -L 1 $conv save <save.txt'")

echo "$pictures pictures of $size in $format, $cores cores, $rounds rounds, means; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --runs "$rounds" --export-json photos.json "${routes[@]}" >/dev/null 2>&1
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - photos.json <<'TABLE'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
batch = results[0]["mean"]
print("| route | time | processor time | against the batch |")
print("|---|---|---|---|")
for r in results:
    print("| %s | %.3f s | %.1f s | %.2f |" % (r["command"], r["mean"], r["user"] + r["system"], r["mean"] / batch))
TABLE
