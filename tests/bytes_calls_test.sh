#!/usr/bin/env bash
# Calls on bytes touch no file: a host's load, show, saveDisplay and save in
# memory, traced, make no file system call between its two marks, even with
# no temporary folder to be had.
# Usage: bytes_calls_test.sh HOST
set -euo pipefail
host=$1
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
# The leak checker of a sanitizer build cannot run under a tracer; its
# allocator's anonymous maps are no file.
TMPDIR=/nonexistent ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq -e trace=file,desc -o "$trace" "$host" 2>/dev/null ||
    { echo "the host failed"; exit 1; }
between=$(sed -n '/calls begin/,/calls end/p' "$trace")
[ -n "$between" ] || { echo "the trace has no marks"; exit 1; }
calls=$(grep -vE 'write\(2, "calls (begin|end)|^([0-9]+ +)?mmap\(.*, -1, 0\)' <<<"$between" || true)
[ -z "$calls" ] || { echo "calls on bytes made system calls:"; echo "$calls"; exit 1; }
echo "no file touched"
