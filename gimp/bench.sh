#!/usr/bin/env bash
# Times GIMP opening and saving a 320 by 200, 8-bit indexed picture as KT9
# beside GIMP's own GIF and PNG plug-ins on the same picture, in batch mode:
# each run starts GIMP once and opens (or saves) the file ten times, and the
# time of a GIMP that starts and quits at once is taken off. Needs GIMP,
# hyperfine, netpbm and python3 (Debian packages), and a build of the default
# preset (BUILD to name another).
# Usage: gimp/bench.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
readonly calls=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
home=$work/home
mkdir -p "$home/.config/GIMP/2.10/gradients"
# shellcheck disable=SC2016 # GIMP expands ${gimp_dir} and ${gimp_plug_in_dir}
printf '(plug-in-path "${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:%s")\n' \
  "$work/prefix/lib/gimp/2.0/plug-ins" >"$home/.config/GIMP/2.10/gimprc"
export HOME=$home XDG_CONFIG_HOME=$home/.config

# The picture: a diagonal grey ramp of 256 levels, in each format.
pgmramp -diagonal 320 200 | pgmtoppm white >"$work/pic.ppm"
pnmtopng "$work/pic.ppm" >"$work/pic.png" 2>/dev/null
"$build/tools/kt9conv/kt9conv" save "$work/pic.kt9" --picture "$work/pic.png"
ppmtogif "$work/pic.ppm" >"$work/pic.gif" 2>/dev/null
# GIMP opens the PNG as RGB; its indexed copy, written by GIMP, is the peer.
gimp -i -d -f -b "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/pic.gif\" \"pic.gif\")))
  (layer (car (gimp-image-get-active-drawable image))))
  (file-png-save2 RUN-NONINTERACTIVE image layer \"$work/pic.png\" \"pic.png\" 0 9 0 0 0 0 0 0 0))" \
  -b '(gimp-quit 0)' >/dev/null 2>&1

# Script-Fu: open the file ten times, or open it once and save it ten times.
declare -A save_call=(
  [kt9]='(file-kt9-save RUN-NONINTERACTIVE image layer out out 0 0 "")'
  [gif]='(file-gif-save RUN-NONINTERACTIVE image layer out out 0 0 0 0)'
  [png]='(file-png-save2 RUN-NONINTERACTIVE image layer out out 0 9 0 0 0 0 0 0 0)'
)
commands=(-n "GIMP alone" "gimp -i -d -f -b '(gimp-quit 0)'")
for format in kt9 gif png; do
  file=$work/pic.$format
  cat >"$work/open-$format.scm" <<SCHEME
(let loop ((n $calls))
  (when (> n 0)
    (gimp-image-delete (car (gimp-file-load RUN-NONINTERACTIVE "$file" "$file")))
    (loop (- n 1))))
SCHEME
  cat >"$work/save-$format.scm" <<SCHEME
(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "$file" "$file")))
       (layer (car (gimp-image-get-active-drawable image)))
       (out "$work/out.$format"))
  (let loop ((n $calls))
    (when (> n 0)
      ${save_call[$format]}
      (loop (- n 1)))))
SCHEME
  for action in open save; do
    commands+=(-n "$action $format" "gimp -i -d -f -b '(load \"$work/$action-$format.scm\")' -b '(gimp-quit 0)'")
  done
done
# Each script once first: a call that fails would end its loop and look quick.
for script in "$work"/*.scm; do
  if gimp -i -d -f -b "(load \"$script\")" -b '(gimp-quit 0)' 2>&1 | grep -q 'execution error'; then
    echo "$(basename "$script") fails in GIMP" >&2
    exit 1
  fi
done
hyperfine -N --warmup 1 --runs 5 --style basic --export-json "$work/times.json" "${commands[@]}" >/dev/null 2>&1

# The median is the figure to compare: the machine's other work makes the mean jump.
python3 - "$work/times.json" "$calls" <<'TABLE'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
calls = int(sys.argv[2])
alone = results["GIMP alone"]["median"]
print("| GIMP, %d calls in one run | median [s] | a call, GIMP's start taken off [ms] |" % calls)
print("|:---|---:|---:|")
print("| GIMP alone | %.2f | |" % alone)
for name, r in results.items():
    if name != "GIMP alone":
        print("| %s | %.2f | %.0f |" % (name, r["median"], (r["median"] - alone) / calls * 1e3))
TABLE
