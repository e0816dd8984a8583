# A screen for the tests that drive real programs under Xvfb. Sourced; the
# test defines fail and calls clean_up_at_exit for what it starts.

# Ends a program the test started, by its id; nothing when there is none.
stop_program() {
  if [ -n "${1:-}" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

# When the test ends, however it ends (a timeout's signal too): ends the
# program whose id the variable named PROGRAM holds, then the screen, and
# removes the FOLDERs.
clean_up_at_exit() {
  cleanup_program=$1
  shift
  cleanup_folders=("$@")
  trap 'stop_program "${!cleanup_program:-}"; stop_program "${xvfb_pid:-}"; rm -rf "${cleanup_folders[@]}"' EXIT
  trap 'exit 1' INT TERM
}

# Starts Xvfb of SCREEN (WxHxDEPTH) on the lowest free display, its log in
# WORK, and waits until it answers: DISPLAY names it, xvfb_pid is its id.
start_screen() {
  local work=$1 screen=$2 display=90
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 "$screen" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do
    xwininfo -root >/dev/null 2>&1 && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
  fail "Xvfb did not answer on $DISPLAY in 10 seconds"
}

# Takes screenshots of the whole screen (as WORK/screen.png) until CHECK finds
# FILE's picture on it, or ROUNDS half-seconds have passed: the viewer maps and
# draws its window in its own time. NAME is the viewer's, PID its id; its
# output is in WORK/viewer.log. CHECK's words are printed either way.
await_picture() {
  local work=$1 name=$2 pid=$3 check=$4 file=$5 rounds=$6 found=1
  for _ in $(seq "$rounds"); do
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "$name exited: $(cat "$work/viewer.log")"
    import -window root "png:$work/screen.png" 2>/dev/null || continue
    if "$check" find "$work/screen.png" "$file" >"$work/found"; then
      found=0
      break
    fi
  done
  cat "$work/found"
  [ $found -eq 0 ] || fail "$name never showed the picture; its output: $(cat "$work/viewer.log")"
}

# Keeps a screenshot of the first window whose line in xwininfo's tree
# matches the awk PATTERN as KEEP (the whole screen where none does), for
# the README.
keep_window() {
  local work=$1 pattern=$2 keep=$3 window
  window=$(xwininfo -root -tree | awk "$pattern"' && /[0-9]+x[0-9]+\+/ {print $1; exit}')
  if [ -n "$window" ]; then
    import -window "$window" -strip "png:$keep"
  else
    cp "$work/screen.png" "$keep"
  fi
  echo "kept the screenshot as $keep"
}
