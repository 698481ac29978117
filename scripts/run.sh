#!/usr/bin/env bash
# Installs what is missing, builds, and runs nuvra-cli with the given arguments (its usage text
# when there are none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release >&2
if [[ $# -eq 0 ]]; then exec build/cli/nuvra-cli --help; fi
exec build/cli/nuvra-cli "$@"
