#!/usr/bin/env bash
# The save dialog in GIMP with its interface, under Xvfb, as a user meets
# it: GIMP opens a sample and saves it interactively; keys typed into the
# dialog, as a user types them, choose one depth more than the file's own,
# planar, and a tag; the checker then reads the file. Then a picture 13
# pixels wide, whose depth of 3 bits no display mode shows and which cannot
# be planar: the dialog starts at 4 bits, and the same key for Planar does
# nothing. Screenshots of the dialogs are left in WORK/dialog.png and
# WORK/dialog-narrow.png.
# Uses the prefix, GIMP configuration and files of the batch run. Exits 77
# where GIMP, Xvfb or xdotool is missing.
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
clean_up_at_exit gimp_pid
fail() {
  echo "FAIL: $*"
  [ -f "$work/dialog.log" ] && cat "$work/dialog.log"
  exit 1
}

start_screen "$work" 1280x900x24

saved=$work/dialog.kt9
narrow=$work/packed.kt9 # 13x7, 5 colours in 3 bits, saved by the batch run
saved_narrow=$work/dialog-narrow.kt9
rm -f "$saved" "$saved_narrow"
export_interactively() {
  printf '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))' "$1" "$1"
  printf ' (layer (car (gimp-image-get-active-drawable image))))'
  printf ' (file-kt9-save RUN-INTERACTIVE image layer "%s" "%s" 0 0 "" ""))' "$2" "$2"
}
script="(begin $(export_interactively "$sample" "$saved") $(export_interactively "$narrow" "$saved_narrow"))"
home=$work/home
env -u GIMP2_DIRECTORY -u DBUS_SESSION_BUS_ADDRESS HOME="$home" XDG_CONFIG_HOME="$home/.config" NO_AT_BRIDGE=1 \
  timeout "$gimp_seconds" gimp -d -f -b "$script" -b '(gimp-quit 0)' >"$work/dialog.log" 2>&1 &
gimp_pid=$!

# The dialog's window once it shows.
find_dialog() {
  local found=
  for _ in $(seq 120); do
    found=$(xdotool search --onlyvisible --name '^Export Image as KT9$' 2>/dev/null | head -1) || true
    [ -n "$found" ] && break
    kill -0 "$gimp_pid" 2>/dev/null || fail "GIMP exited before its dialog showed"
    sleep 0.5
  done
  [ -n "$found" ] || fail "the dialog never showed"
  echo "$found"
}
# Waits until the window is gone.
wait_closed() {
  for _ in $(seq 60); do
    xdotool search --onlyvisible --name '^Export Image as KT9$' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.5
  done
  fail "the dialog did not close"
}

window=$(find_dialog)
xdotool windowfocus --sync "$window"
# The dialog's mnemonics: Depth, one step down the list; Planar; Tags, at
# the end of what they hold; Export.
xdotool key alt+d Down
xdotool key alt+p
xdotool key alt+t ctrl+End
xdotool type 'MINE=hi'
sleep 0.5
import -window "$window" "$work/dialog.png" || true
xdotool key alt+e
wait_closed "$window"

window=$(find_dialog)
xdotool windowfocus --sync "$window"
xdotool key alt+p
sleep 0.5
import -window "$window" "$work/dialog-narrow.png" || true
xdotool key alt+e
wait "$gimp_pid" || fail "GIMP failed"
gimp_pid=
[ -f "$saved" ] || fail "the dialog saved nothing"
[ -f "$saved_narrow" ] || fail "the second dialog saved nothing"
status=0
"$check" "$work" saved dialog "$sample" 4 1 MINE=6869 || status=1
"$check" "$work" saved dialog-narrow "$narrow" 4 0 || status=1
exit "$status"
