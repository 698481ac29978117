#!/usr/bin/env bash
# A panel snapshot end to end (start, load the index, search, render, write the PNG) against
# `nuvra-cli search --db` for the same query on the same index; the snapshot should stay within twice
# the search plus 150 ms.
#
#   bash bench/snapshot_vs_cli.sh [TREE] [ROUNDS] [QUERY]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

tree=${1:-$bench_dir/t1m}
rounds=${2:-7}
query=${3:-readme}
bench_setup "$tree"
cmake --build build -j"$(nproc)" --target nuvra >/dev/null
db=$bench_dir/t1m.nuvra
[[ -f "$db" ]] || "$cli" index --root "$tree" --db "$db" --all-scopes >/dev/null 2>&1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export XDG_RUNTIME_DIR=$out

ms() { local start=$(date +%s%N); "$@" >/dev/null 2>&1; echo $((($(date +%s%N) - start) / 1000000)); }

cli_times=() snapshot_times=()
for ((i = 0; i < rounds; i++)); do
  cli_times+=("$(ms "$cli" search --db "$db" -- "$query")")
  snapshot_times+=("$(ms build/app/nuvra --snapshot "$out/panel.png" --db "$db" --query "$query")")
done
cli_ms=$(echo "${cli_times[@]}" | median)
snapshot_ms=$(echo "${snapshot_times[@]}" | median)
limit=$((2 * cli_ms + 150))
echo "query '$query' on $db, median of $rounds:"
echo "  nuvra-cli search --db   $cli_ms ms"
echo "  nuvra --snapshot        $snapshot_ms ms  (limit 2 x search + 150 = $limit ms)"
[[ $snapshot_ms -le $limit ]] && echo "  within the limit" || echo "  OVER the limit"
