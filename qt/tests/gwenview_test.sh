#!/usr/bin/env bash
# Gwenview, KDE's image viewer, opens a KT9 file through the plug-in under
# Xvfb, and a screenshot holds the picture pixel for pixel.
#
#   gwenview_test.sh PLUGINS MIME_XML CHECK FILE [SHOT]
#
# PLUGINS is the build's plug-in folder (QT_PLUGIN_PATH), MIME_XML the MIME
# package that names the type (KDE programs open what the MIME database
# names), CHECK kt9_picture_check; SHOT, when given, keeps the viewer's window
# there. Gwenview runs with a home, configuration, cache and data folder of
# the test's own and no session bus. Exits 77 (skip)
# only when a program the test needs is not installed.
set -euo pipefail

skip=77
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for program in Xvfb gwenview xwininfo import update-mime-database; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "SKIP: $program is not installed (scripts/deps.sh installs it)"
    exit $skip
  fi
done

plugins=$1 xml=$2 check=$3 file=$4 keep=${5:-}
work=$(mktemp -d)
source "$(dirname "$0")/../../tests/support/screen.sh"
clean_up_at_exit viewer_pid "$work"

mkdir -p "$work/home" "$work/data/mime/packages" "$work/run"
chmod 700 "$work/run"
cp "$xml" "$work/data/mime/packages/kt9.xml"
update-mime-database "$work/data/mime" >/dev/null 2>&1 || fail "update-mime-database failed"

start_screen "$work" 800x600x24
env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  XDG_DATA_DIRS="$work/data:/usr/local/share:/usr/share" QT_PLUGIN_PATH="$plugins" \
  gwenview "$file" >"$work/viewer.log" 2>&1 &
viewer_pid=$!
await_picture "$work" gwenview "$viewer_pid" "$check" "$file" 60
# The main window, by its class; its title names the file.
[ -z "$keep" ] || keep_window "$work" '/\("gwenview" "gwenview"\)/' "$keep"
