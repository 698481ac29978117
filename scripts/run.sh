#!/usr/bin/env bash
# The main job. Installs what is missing and builds; then, with no arguments, indexes your home folder
# into the application's index file and lists its 20 most recently modified files; with arguments, runs nuvra-cli
# with them (bash scripts/run.sh search --limit 20 report).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target nuvra-cli >&2
cli=build/cli/nuvra-cli
if [[ $# -gt 0 ]]; then exec "$cli" "$@"; fi
"$cli" index --root "${HOME:-/root}"
echo "The 20 most recently modified files in your home folder (nuvra-cli search --sort modified --limit 20 --long file:):"
"$cli" search --sort modified --limit 20 --long file: || true
