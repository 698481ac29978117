#!/usr/bin/env bash
# The panel's keystroke benchmark (bench_panel_live) with the accessibility bridge off and on, on the same
# X server platform: "off" has no accessibility bus; "on" has one, enabled as a screen reader enables it,
# with a listener registered for the events a screen reader follows (focus, states, names, text).
#
#   bash bench/a11y_bench.sh [BUILD] [off|on|both]     (needs Xvfb, dbus-daemon, at-spi2-core, python3-pyatspi)
#   NUVRA_BENCH_TREE and NUVRA_BENCH_DB as for bench_panel_live; NUVRA_BENCH_ROUNDS (default 1).
set -euo pipefail
build=${1:-build}
modes=${2:-both}
[[ $modes == both ]] && modes="off on"
work=$(mktemp -d /tmp/nuvra-a11y-bench.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display") QT_QPA_PLATFORM=xcb GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY QT_LINUX_ACCESSIBILITY_ALWAYS_ON AT_SPI_BUS_ADDRESS
export NUVRA_BENCH_ROUNDS=${NUVRA_BENCH_ROUNDS:-1}

session_bus() {
  dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
}

for mode in $modes; do
  session_bus
  if [[ $mode == on ]]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately 2>/dev/null &
    pids+=($!)
    sleep 1
    for name in IsEnabled ScreenReaderEnabled; do
      dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
        string:org.a11y.Status string:$name variant:boolean:true >/dev/null
    done
    # The screen reader's stand-in: it registers for what a screen reader follows and takes every event.
    /usr/bin/python3 - <<'PY' &
import pyatspi
heard = [0]
def listen(event):
    heard[0] += 1
for kind in ("focus:", "object:state-changed", "object:property-change", "object:text-changed",
             "object:children-changed", "window:activate"):
    pyatspi.Registry.registerEventListener(listen, kind)
pyatspi.Registry.start()
PY
    pids+=($!)
    sleep 1
  fi
  echo "=== accessibility bridge $mode"
  "$build/bench/bench_panel_live" 2>&1
done
