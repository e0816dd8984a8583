#!/usr/bin/env bash
# Many small pictures saved in one kt9conv run beside one kt9conv call a
# picture under xargs -P<cores>, where the time goes to flushing the disk
# rather than to the pictures: on the disk of TMPDIR (ext4 here) and on
# tmpfs (/dev/shm), whole runs timed by hyperfine and interleaved round by
# round, and the flushes (fsync, fdatasync) of one run of each counted by
# strace -c. PICTURES (2000) PNGs of 64x40 in 16 colours, each a little
# different, made in a temporary folder on each file system and removed at
# the end; ROUNDS (5) rounds. KT9CONV_BEFORE, a kt9conv of another build,
# adds its batch beside. Needs hyperfine, strace and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
conv=$(realpath "${KT9CONV:-build/default/tools/kt9conv/kt9conv}")
rounds=${ROUNDS:-5}
pictures=${PICTURES:-2000}
cores=$(nproc)
before=${KT9CONV_BEFORE:+$(realpath "$KT9CONV_BEFORE")}
disk=$(mktemp -d)
memory=$(mktemp -d /dev/shm/kt9-bench.XXXXXX)
trap 'rm -rf "$disk" "$memory"' EXIT

# 64x40 pictures of 16 colours in stripes, the stripes moved by the picture's number.
make_pictures() {  # folder
    python3 - "$1/in" "$pictures" <<'MAKE'
import os, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
width, height = 64, 40
palette = bytes(c for i in range(16) for c in (i * 16, 255 - i * 16, (i * 53) % 256))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for n in range(count):
    rows = b"".join(b"\0" + bytes(((x + y + n) // 4) % 16 for x in range(width)) for y in range(height))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
           + chunk(b"PLTE", palette) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(os.path.join(folder, "p%05d.png" % n), "wb") as out:
        out.write(png)
MAKE
    find "$1/in" -name '*.png' | sort | sed "s|^$1/in/\(.*\)\.png$|$1/x/\1.kt9 --picture &|" >"$1/save.txt"
}

# The flushes one run makes, by strace -c's count of calls.
flushes() {  # command...
    strace -f -c -e trace=fsync,fdatasync -o "$disk/count.txt" "$@" >/dev/null 2>&1
    awk '$NF == "fsync" || $NF == "fdatasync" { calls += $4 } END { print calls + 0 }' "$disk/count.txt"
}

echo "$pictures pictures of 64x40 in 16 colours, $cores cores, $rounds rounds, medians"
echo "the disk: $(df -T "$disk" | awk 'NR == 2 { print $2 }'), the memory: $(df -T "$memory" | awk 'NR == 2 { print $2 }')"
echo
for place in "$disk" "$memory"; do
    make_pictures "$place"
    fresh() { echo "bash -c 'rm -rf $place/$1 && mkdir -p $place/$1'"; }
    for round in $(seq "$rounds"); do
        hyperfine -N --runs 1 --style none --export-json "$place/round-$round.json" \
            --prepare "$(fresh b)" --prepare "$(fresh x)" \
            -n "kt9conv save -r --picture DIR --out-dir (-j $cores)" \
            "$conv save -r --picture $place/in --out-dir $place/b" \
            -n "xargs -P$cores kt9conv save, a file a call" \
            "xargs -a $place/save.txt -P $cores -n 3 $conv save" \
            ${before:+--prepare "$(fresh o)" -n "the same batch, the build before" \
                "$before save -r --picture $place/in --out-dir $place/o"} >/dev/null
    done
    # Every run made every output, and the batch's files are those of one call a file.
    for made in "$(find "$place/b" -name '*.kt9' | wc -l)" "$(find "$place/x" -name '*.kt9' | wc -l)"; do
        [ "$made" = "$pictures" ] || { echo "a run made $made outputs of $pictures" >&2; exit 1; }
    done
    for file in "$place"/x/*.kt9; do
        cmp -s "$file" "$place/b/$(basename "$file")" || { echo "$file differs" >&2; exit 1; }
    done
    rm -rf "$place/b" "$place/x" "$place/o" && mkdir -p "$place/b" "$place/x" "$place/o"
    batch_flushes=$(flushes "$conv" save -r --picture "$place/in" --out-dir "$place/b")
    single_flushes=$(flushes xargs -a "$place/save.txt" -P "$cores" -n 3 "$conv" save)
    before_flushes=${before:+$(flushes "$before" save -r --picture "$place/in" --out-dir "$place/o")}
    python3 - "$place" "$rounds" "$(df -T "$place" | awk 'NR == 2 { print $2 }')" "$batch_flushes" "$single_flushes" $before_flushes <<'TABLE'
import json, statistics, sys
place, rounds, kind, flushes = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
times = {}
for r in range(1, rounds + 1):
    for result in json.load(open("%s/round-%d.json" % (place, r)))["results"]:
        times.setdefault(result["command"], []).append(result["times"][0])
names = list(times)
base = statistics.median(times[names[0]])
print("| on %s | median [s] | min [s] | max [s] | against the batch | flushes |" % kind)
print("|:---|---:|---:|---:|---:|---:|")
for name, count in zip(names, flushes):
    median = statistics.median(times[name])
    print("| `%s` | %.3f | %.3f | %.3f | %.2fx | %s |" % (name, median, min(times[name]), max(times[name]), median / base, count))
print()
TABLE
    rm -rf "$place"/in "$place"/b "$place"/x "$place"/o
done
