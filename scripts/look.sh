#!/usr/bin/env bash
# Runs the application as a user would see it, on a headless X server with a compositor and a tray, in a
# temporary home, and writes screenshots: the welcome window, the panel answering a query, the tray menu.
#
#   bash scripts/look.sh [BUILD] [FOLDER] [OUT]     (defaults: build, the repository's docs/, /tmp/nuvra-look)
#
# Needs Xvfb, xdotool, xcompmgr and trayer (install-deps.sh installs them). The home is new, so the first
# launch shows the welcome.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folder=$(realpath "${2:-docs}")
out=${3:-/tmp/nuvra-look}
cmake --build "$build" -j2 --target nuvra nuvra-screen-grab >/dev/null
mkdir -p "$out"
home=$(mktemp -d /tmp/nuvra-look-home.XXXXXX)
mkdir -p "$home"/{home,config,data,runtime}
chmod 700 "$home/runtime"
export HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/runtime
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
pids=()
cleanup() {
  # The application first, while its X server still runs, so it quits as from its menu.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT

Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$home/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s "$home/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$home/display")
xcompmgr >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 28 >/dev/null 2>&1 &
pids+=($!)
sleep 1
grab() { "$build/app/nuvra-screen-grab" "$out/$1.png" && echo "$out/$1.png"; }

"$build/app/nuvra" --root "$folder" --db "$home/index.nuvra" \
  2>"$out/nuvra.log" &
pids+=($!)
sleep 3
grab welcome
xdotool key super+shift+f
sleep 1
xdotool type --delay 40 "${NUVRA_LOOK_QUERY:-panel}"
sleep 1
grab panel
# The tray icon sits at the right end of trayer's strip along the top edge.
xdotool mousemove 1587 13 click 1
sleep 1
grab tray-menu
xdotool key Escape
echo "log: $out/nuvra.log"
