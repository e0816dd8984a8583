#!/usr/bin/env bash
# The save dialog in GIMP with its interface, under Xvfb: GIMP opens a
# sample and saves it interactively; keys typed into the dialog, as a user
# types them, choose one depth more than the fewest, planar, and a tag; the
# checker then reads the file. Uses the prefix and GIMP configuration of the
# batch run. Exits 77 where GIMP, Xvfb or xdotool is missing.
# Usage: dialog_test.sh WORK CHECK SAMPLE
set -euo pipefail
work=$1 check=$2 sample=$3
readonly gimp_seconds=120

if [ -e "$work/skipped" ]; then
  cat "$work/skipped"
  exit 77
fi
for program in gimp Xvfb xdotool xwininfo; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed (scripts/deps.sh installs it): the dialog test is skipped"
    exit 77
  fi
done

source "$(dirname "$0")/../../tests/support/screen.sh"
cleanup() {
  stop_program "${gimp_pid:-}"
  stop_program "${xvfb_pid:-}"
}
trap cleanup EXIT
trap 'exit 1' INT TERM # so that a test timeout still ends Xvfb and GIMP
fail() {
  echo "FAIL: $*"
  [ -f "$work/dialog.log" ] && cat "$work/dialog.log"
  exit 1
}

start_screen "$work" 1280x900x24

saved=$work/dialog.kt9
rm -f "$saved"
script="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$sample\" \"$sample\")))"
script+=" (layer (car (gimp-image-get-active-drawable image))))"
script+=" (file-kt9-save RUN-INTERACTIVE image layer \"$saved\" \"$saved\" 0 0 \"\" \"\"))"
home=$work/home
env -u GIMP2_DIRECTORY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/.config" NO_AT_BRIDGE=1 \
  timeout "$gimp_seconds" gimp -d -f -b "$script" -b '(gimp-quit 0)' >"$work/dialog.log" 2>&1 &
gimp_pid=$!

window=
for _ in $(seq 120); do
  window=$(xdotool search --name '^Export Image as KT9$' 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  kill -0 "$gimp_pid" 2>/dev/null || fail "GIMP exited before its dialog showed"
  sleep 0.5
done
[ -n "$window" ] || fail "the dialog never showed"
xdotool windowfocus --sync "$window"
# The dialog's mnemonics: Depth, one step down the list; Planar; Tags, at
# the end of what they hold; Export.
xdotool key alt+d Down
xdotool key alt+p
xdotool key alt+t ctrl+End
xdotool type 'MINE=hi'
xdotool key alt+e
wait "$gimp_pid" || fail "GIMP failed"
gimp_pid=
[ -f "$saved" ] || fail "the dialog saved nothing"
"$check" "$work" saved dialog "$sample" 3 1 MINE=6869
