#!/usr/bin/env bash
# Times kt9dump's report of a sample file beside /bin/true, in one hyperfine
# run, and gives kt9dump's peak memory. Needs hyperfine (a Debian package).
set -euo pipefail
cd "$(dirname "$0")/.."
dump=${KT9DUMP:-build/default/tools/kt9dump/kt9dump}
sample=samples/picture.kt9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

hyperfine -N --warmup 20 --runs 300 --style basic --export-json "$work/times.json" \
  -n "kt9dump" "$dump $sample" -n "/bin/true" "/bin/true" >/dev/null 2>&1
python3 - "$work/times.json" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
dump, true = runs["kt9dump"], runs["/bin/true"]
print("| command | mean [µs] | median [µs] |")
print("|:---|---:|---:|")
for name, r in (("kt9dump", dump), ("/bin/true", true)):
    print(f"| {name} | {r['mean'] * 1e6:.0f} | {r['median'] * 1e6:.0f} |")
print(f"\nkt9dump / /bin/true: {dump['median'] / true['median']:.2f} (medians)")
PY
peak=$(/usr/bin/time -f %M "$dump" "$sample" 2>&1 >/dev/null | tail -1)
echo "kt9dump peak memory: $peak KiB"
