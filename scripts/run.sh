#!/usr/bin/env bash
# The main job. Installs what is missing and builds. With a display (DISPLAY or WAYLAND_DISPLAY) it starts
# the application: the tray icon and the search panel on Super+Shift+F. Without one it indexes your home
# folder into the application's index file, lists its 20 most recently modified files and renders the
# panel into a PNG. With arguments it runs nuvra-cli with them (bash scripts/run.sh search --limit 20 report).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cli=build/cli/nuvra-cli
app=build/app/nuvra
if [[ $# -gt 0 ]]; then
  cmake --build build -j"$(nproc)" --target nuvra-cli >&2
  exec "$cli" "$@"
fi
cmake --build build -j"$(nproc)" --target nuvra-cli nuvra >&2
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Starting Nuvra: press Super+Shift+F (or run $app --show) to search; quit from its tray menu." >&2
  exec "$app"
fi
"$cli" index --root "${HOME:-/root}"
echo "The 20 most recently modified files in your home folder (nuvra-cli search --sort modified --limit 20 --long file:):"
"$cli" search --sort modified --limit 20 --long file: || true
snapshot="${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/nuvra/panel.png"
mkdir -p "$(dirname "$snapshot")"
"$app" --snapshot "$snapshot" --state recent >/dev/null
echo "No display here, so the search panel was drawn into $snapshot (open it with any image viewer)."
