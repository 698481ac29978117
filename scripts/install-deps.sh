#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, and only those that are missing.
set -euo pipefail

packages=(g++ make cmake pkg-config libicu-dev libgtest-dev libgmock-dev libbenchmark-dev python3 "$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
