#!/usr/bin/env bash
# The npm package's decode of a 640 by 480 picture of 256 colours in node
# beside the native library's kt9::load of the same bytes (Google Benchmark,
# kt9_web_loadbench), in one run:
#
#   bench/npm_bench.sh [BUILD]
#
# BUILD (build/default) holds the package (cmake --build --preset default
# --target kt9_page), kt9_page_fixtures and kt9_web_loadbench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

picture=$work/640x480.kt9
"$build/web/kt9_page_fixtures" bench "$picture"
"$build/web/kt9_web_loadbench" "$picture" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json > "$work/native.json" 2>/dev/null
node bench/npm_bench.mjs "$build/web/package" "$picture" > "$work/node.json"
python3 - "$work/native.json" "$work/node.json" "$(stat -c %s "$picture")" <<'PY'
import json, sys
native = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
          if b.get("aggregate_name") == "median"}
package = json.load(open(sys.argv[2]))
load = native["load/real_time"]
print(f"A 640x480 picture of 256 colours, {sys.argv[3]} bytes (medians):")
rgba = native["load+rgba/real_time"]
print("| call | time [µs] | / kt9::load | / native with RGBA |")
print("|:---|---:|---:|---:|")
rows = [("kt9::load (native)", load), ("kt9::load + displayColours (native)",
        native["load+colours/real_time"]), ("the same + RGBA (native, the package's loop)", rgba),
        ("decode (npm package, node)", package["decode"]),
        ("decode + rgba (npm package, node)", package["decode+rgba"])]
for name, ns in rows:
    print(f"| {name} | {ns / 1000:.0f} | {ns / load:.2f} | {ns / rgba:.2f} |")
PY
