# A screen for the tests that drive real programs under Xvfb. Sourced; the
# test defines fail and calls stop_program for what it started, on exit.

# Ends a program the test started, by its id; nothing when there is none.
stop_program() {
  if [ -n "${1:-}" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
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
