#!/usr/bin/env bash
# Installs the build into a prefix under WORK and runs every case of
# batch.scm in one GIMP batch run of the installed plug-in, with no display,
# GIMP's configuration in a fresh folder whose gimprc adds the prefix's
# plug-in folder, as a user does. Exits 77, the reason written to
# WORK/skipped, where GIMP is not installed.
# Usage: gimp_batch.sh BUILD PLUG_IN_FOLDER SAMPLES WORK BOMB, the plug-in
# folder relative to the prefix, BOMB the program that writes a picture bomb
# (kt9_gimp_bomb).
set -euo pipefail
build=$1 plug_in_folder=$2 samples=$3 work=$4 bomb=$5
here=$(cd "$(dirname "$0")" && pwd)
readonly gimp_seconds=120

rm -rf "$work"
mkdir -p "$work"
if ! command -v gimp >/dev/null; then
  echo "GIMP is not installed (scripts/deps.sh installs it): the GIMP plug-in tests are skipped" |
    tee "$work/skipped"
  exit 77
fi

# What the cases open besides the samples: a sample without its extension,
# found by its signature alone; a file cut short and one with a wrong
# signature, as damaged files, and a bomb of more pixels than the library's
# limit.
cp "$samples/picture.kt9" "$work/picture-by-signature"
head -c 120 "$samples/picture.kt9" >"$work/damaged-short.kt9"
{ printf 'KT8'; tail -c +4 "$samples/picture.kt9"; } >"$work/damaged-signature.kt9"
"$bomb" "$work/damaged-bomb.kt9"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
plug_ins=$work/prefix/$plug_in_folder
[ -x "$plug_ins/file-kt9/file-kt9" ] || { echo "the plug-in is not installed in $plug_ins"; exit 1; }

home=$work/home
# GIMP writes its gradients there as it quits.
mkdir -p "$home/.config/GIMP/2.10/gradients"
# shellcheck disable=SC2016 # GIMP expands ${gimp_dir} and ${gimp_plug_in_dir}
# PNGs exported without GIMP's colour profile: kt9conv takes a PNG's profile
# through lcms, which is not the identity at 8 bits, and the cases compare
# the plug-in's conversion with kt9conv's of the same pixels.
printf '(plug-in-path "${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:%s")\n(export-color-profile no)\n' \
  "$plug_ins" >"$home/.config/GIMP/2.10/gimprc"

scheme_string() { printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"]/\\&/g')"; }
# One batch command: each is read on its own.
script="(begin (define samples-dir $(scheme_string "$samples"))"
script+=" (define work-dir $(scheme_string "$work"))"
script+=" (define results-file $(scheme_string "$work/results.txt"))"
script+=" (load $(scheme_string "$here/batch.scm")))"

status=0
env -u GIMP2_DIRECTORY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  timeout "$gimp_seconds" gimp -i -d -f -b "$script" -b '(gimp-quit 0)' >"$work/gimp.log" 2>&1 || status=$?
cp "$home/.config/GIMP/2.10/pluginrc" "$work/pluginrc" 2>/dev/null || true
if [ "$status" -ne 0 ] || ! grep -qx 'done ' "$work/results.txt" 2>/dev/null; then
  echo "the GIMP batch run did not finish (exit status $status); its output:"
  cat "$work/gimp.log"
  exit 1
fi
echo "GIMP ran every case: $work/results.txt"
