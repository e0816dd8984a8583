#!/usr/bin/env bash
# Many pictures in one kt9conv run beside its peers, whole runs timed by
# hyperfine and interleaved round by round on the same machine:
#   to KT9:  save -r --picture DIR --out-dir  |  xargs -P<cores> kt9conv save, one
#            file a call  |  mogrify -colors 256 -format pcx
#   to PNG:  show -r DIR --png --out-dir      |  xargs -P<cores> kt9conv show
#   scaling: save -j 8 beside -j 1 on the pictures of 320x200 and larger
# on PICTURES (500) mixed pictures it makes itself (icons to 4000x3000 photos;
# about 260 MB of them, refused above 400 MB, and about 700 MB with every
# output) in a temporary folder removed at the end (KEEP=1 keeps it). ROUNDS
# (3) rounds; mogrify takes about two minutes a round. Needs hyperfine and
# imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
rounds=${ROUNDS:-3}
pictures=${PICTURES:-500}
cores=$(nproc)
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "work: $work" >&2
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
mkdir -p in/icons in/screens in/photos

# ---- the pictures: of every 100, 2 of 4000x3000, 8 of 1920x1080, 10 of
# 1024x768, 20 of 640x480, 40 of 320x200 and 20 icons, in each format taken.
make_one() {  # number
    local n=$1 kind=$(($1 % 100)) seed=$(($1 * 7 + 1)) name
    name=$(printf 'p%04d' "$n")
    if ((kind < 2)); then
        convert -size 800x600 -seed $seed plasma:fractal -resize '4000x3000!' -attenuate 0.05 +noise Gaussian \
            -quality 85 "in/photos/$name.jpg"
    elif ((kind < 10)); then
        convert -size 480x270 -seed $seed plasma:fractal -resize '1920x1080!' -quality 85 "in/photos/$name.jpg"
    elif ((kind < 20)); then
        convert -size 1024x768 -seed $seed plasma:fractal -blur 0x2 "in/photos/$name.png"
    elif ((kind < 40)); then
        local formats=(jpg webp tif)
        convert -size 640x480 -seed $seed plasma:fractal "in/photos/$name.${formats[$((kind % 3))]}"
    elif ((kind < 80)); then
        local formats=(png gif bmp png)
        convert -size 320x200 -seed $seed plasma:fractal -colors $((16 << (kind % 3 * 2))) \
            "in/screens/$name.${formats[$((kind % 4))]}"
    else
        local builtins=(logo: rose: wizard: granite:)
        convert "${builtins[$((kind % 4))]}" -resize $((16 + kind % 4 * 16))x -transparent white \
            "in/icons/$name.png"
    fi
}
export -f make_one
seq 0 $((pictures - 1)) | xargs -P "$cores" -I{} bash -c 'make_one {}'
made=$(du -sm in | cut -f1)
((made < 400)) || { echo "the pictures take $made MB, more than they should" >&2; exit 1; }

# The one-file-a-call lists: OUT --picture IN, and IN --png OUT; every
# name is unique, so that the outputs of one call a file go in one folder.
find in -type f | sort >files.txt
sed 's|^\(.*/\)\?\([^/]*\)\.[^.]*$|x-kt9/\2.kt9 --picture &|' files.txt >save.txt
"$conv" save -r --picture in --out-dir kt9 2>/dev/null
find kt9 -name '*.kt9' | sort | sed 's|^\(.*/\)\?\([^/]*\)\.kt9$|& --png x-png/\2.png|' >show.txt

echo "$pictures pictures ($made MB: $(find in/icons -type f | wc -l) icons, $(find in/screens -type f | wc -l) of 320x200," \
    "$(find in/photos -type f | wc -l) photos of 640x480 to 4000x3000), $cores cores, $rounds rounds, medians"
echo

# ---- whole runs, interleaved: each round runs every command once, each into
# an output folder of its own emptied before it (not timed).
fresh() { echo "bash -c 'rm -rf $* && mkdir -p $*'"; }
for round in $(seq "$rounds"); do
    hyperfine -N --runs 1 --style none --export-json "save-$round.json" \
        --prepare "$(fresh b-kt9)" --prepare "$(fresh x-kt9)" --prepare "$(fresh m-pcx)" \
        -n "kt9conv save -r --picture DIR --out-dir (-j $cores)" "$conv save -r --picture in --out-dir b-kt9" \
        -n "xargs -P$cores kt9conv save, a file a call" "xargs -a save.txt -P $cores -n 3 $conv save" \
        -n "mogrify -colors 256 -format pcx" "xargs -a files.txt mogrify -path m-pcx -colors 256 -format pcx" \
        >/dev/null
    hyperfine -N --runs 1 --style none --export-json "show-$round.json" \
        --prepare "$(fresh b-png)" --prepare "$(fresh x-png)" \
        -n "kt9conv show -r DIR --png --out-dir (-j $cores)" "$conv show -r kt9 --png --out-dir b-png" \
        -n "xargs -P$cores kt9conv show, a file a call" "xargs -a show.txt -P $cores -n 3 $conv show" \
        >/dev/null
    hyperfine -N --runs 1 --style none --export-json "scale-$round.json" --prepare "$(fresh s-kt9)" \
        -n "kt9conv save -j 8, pictures of 320x200 and larger" \
        "$conv save -r --picture in/screens in/photos --out-dir s-kt9 -j 8" \
        -n "kt9conv save -j 1, pictures of 320x200 and larger" \
        "$conv save -r --picture in/screens in/photos --out-dir s-kt9 -j 1" >/dev/null
done
# Every run made every output, and the batch's KT9 files are those of one call a file.
count() { find "$1" -name "*.$2" | wc -l; }
for made in "$(count b-kt9 kt9)" "$(count x-kt9 kt9)" "$(count b-png png)" "$(count x-png png)"; do
    [ "$made" = "$pictures" ] || { echo "a run made $made outputs of $pictures" >&2; exit 1; }
done
[ "$(count m-pcx pcx)" -ge "$pictures" ] || { echo "mogrify made too few outputs" >&2; exit 1; }
for file in x-kt9/*.kt9; do
    cmp -s "$file" "$(find b-kt9 -name "$(basename "$file")")" || { echo "$file differs" >&2; exit 1; }
done

python3 - "$rounds" <<'TABLE'
import json, statistics, sys
rounds = int(sys.argv[1])
for group, first in (("save", "to KT9"), ("show", "back to PNG"), ("scale", "scaling")):
    times = {}
    for r in range(1, rounds + 1):
        for result in json.load(open("%s-%d.json" % (group, r)))["results"]:
            times.setdefault(result["command"], []).append(result["times"][0])
    names = list(times)
    base = statistics.median(times[names[0]])
    print("| %s | median [s] | min [s] | max [s] | against the first |" % first)
    print("|:---|---:|---:|---:|---:|")
    for name in names:
        median = statistics.median(times[name])
        print("| `%s` | %.3f | %.3f | %.3f | %.2fx |" % (name, median, min(times[name]), max(times[name]), median / base))
    print()
TABLE
