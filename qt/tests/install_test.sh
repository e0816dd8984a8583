#!/usr/bin/env bash
# The installed plug-in as Qt finds it: cmake --install into a temporary
# prefix puts it in imageformats/ under Qt's plug-in folder as placed under
# the prefix, and the test program reads through it there.
#
#   install_test.sh BUILD PLUGINS TESTS
#
# PLUGINS is Qt's plug-in folder relative to the prefix, TESTS the test
# program, run on its tests of reading and of the conversion module with
# QT_PLUGIN_PATH at the installed folder alone.
set -euo pipefail

build=$1 plugins=$2 tests=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
installed="$prefix/$plugins/imageformats/kt9.so"
[ -f "$installed" ] || { echo "FAIL: no $installed" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$prefix/$plugins" "$tests" --gtest_filter='Files/QtRead.BySuffix*:QtWrite.OtherFormats*'
