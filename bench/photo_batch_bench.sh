#!/usr/bin/env bash
# A batch of photos beside one-file calls on every core, whole runs timed by
# hyperfine and interleaved on the same machine:
#   save -r --picture DIR --out-dir -j CORES        (each picture reduced on its own thread)
#   the same with OMP_NUM_THREADS=4                 (four reduction threads a picture, as before)
#   xargs -P CORES kt9conv save, one file a call
# on PICTURES (500) JPEGs of 1024x768 it makes itself (plasma, about 60 MB) in a
# temporary folder removed at the end. ROUNDS (3) rounds. Needs hyperfine and
# imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
rounds=${ROUNDS:-3}
pictures=${PICTURES:-500}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p in

make_one() {  # number
    convert -size 256x192 -seed $(($1 * 7 + 1)) plasma:fractal -resize '1024x768!' -quality 85 \
        "in/$(printf 'p%04d' "$1").jpg"
}
export -f make_one
seq 0 $((pictures - 1)) | xargs -P "$cores" -I{} bash -c 'make_one {}'
find in -type f | sort | sed 's|^in/\(.*\)\.jpg$|x/\1.kt9 --picture in/\1.jpg|' >save.txt

# Each of the three routes must make the same bytes.
"$conv" save -r --picture in --out-dir a -j "$cores" 2>/dev/null
OMP_NUM_THREADS=4 "$conv" save -r --picture in --out-dir b -j "$cores" 2>/dev/null
mkdir -p x && xargs -P "$cores" -L 1 "$conv" save <save.txt
diff -r a b >/dev/null && diff -r a x >/dev/null || { echo "the routes made different files" >&2; exit 1; }

hyperfine -N --runs "$rounds" --export-markdown photos.md \
    -n "save -r -j $cores" "$conv save -r --picture in --out-dir a -j $cores" \
    -n "save -r -j $cores, OMP_NUM_THREADS=4" "env OMP_NUM_THREADS=4 $conv save -r --picture in --out-dir b -j $cores" \
    -n "xargs -P $cores one file a call" "sh -c 'xargs -P $cores -L 1 $conv save <save.txt'" >/dev/null 2>&1
cat photos.md
