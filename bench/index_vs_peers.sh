#!/usr/bin/env bash
# Indexing a 1,000,000-entry tree: nuvra-cli index against find, fd and plocate's updatedb, in one
# interleaved run (warm cache), printing each tool's median and its ratio to Nuvra's.
#
#   bash bench/index_vs_peers.sh [TREE] [ROUNDS]
#
# TREE defaults to $NUVRA_BENCH_DIR/t1m (NUVRA_BENCH_DIR defaults to /tmp/nuvra-bench); it is built with
# the shared generator (1,000,000 entries, seed 1) when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tree=${1:-$bench_dir/t1m}
rounds=${2:-5}
bench_setup "$tree" plocate fd-find
db=$(mktemp -d)/plocate.db
trap 'rm -rf "$(dirname "$db")"' EXIT

declare -A commands=(
  [nuvra]="$cli index --all-scopes --root $tree --db $(dirname "$db")/nuvra.db"
  [find]="find $tree -printf '%s %T@ %p\n'"
  [fd]="fdfind -u -j2 . $tree"
  [fd-stat]="fdfind -u -j2 --changed-before 2100-01-01 . $tree"
  [updatedb]="updatedb.plocate -l 0 -U $tree -o $db --prunepaths '' --prunefs '' --prunenames ''"
)
order=(nuvra find fd fd-stat updatedb)
declare -A times
nuvra_reported=""

# One warm-up pass fills the caches.
for name in "${order[@]}"; do bash -c "${commands[$name]}" >/dev/null 2>&1; done
for ((round = 1; round <= rounds; round++)); do
  for name in "${order[@]}"; do
    start=$(date +%s%N)
    output=$(bash -c "${commands[$name]}" 2>/dev/null | tail -n 1)
    end=$(date +%s%N)
    # Nuvra's own figure: scan + build + table, without process start and the save of the index file.
    [[ $name == nuvra ]] && nuvra_reported+="$(sed -E 's/.* in ([0-9]+) ms:.*/\1/' <<<"$output") "
    times[$name]+="$(( (end - start) / 1000000 )) "
  done
done

nuvra_ms=$(echo "${times[nuvra]}" | median)
printf '%-10s %10s %8s\n' tool "median ms" "x nuvra"
for name in "${order[@]}"; do
  ms=$(echo "${times[$name]}" | median)
  printf '%-10s %10d %8.2f\n' "$name" "$ms" "$(awk -v a="$ms" -v b="$nuvra_ms" 'BEGIN {print a / b}')"
done
printf '%-10s %10d %8s\n' "nuvra T" "$(echo "$nuvra_reported" | median)" "(scan + build + table)"
echo
echo "nuvra summary (last run):"
$cli index --all-scopes --root "$tree" --db "$(dirname "$db")/nuvra.db" --stats
