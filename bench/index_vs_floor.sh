#!/usr/bin/env bash
# Indexing against its floor, in one interleaved run (warm cache): nuvra-cli index beside scan_floor,
# two threads that only open, list and statx every entry (bench/scan_floor.c). Prints the medians of
# wall time and CPU time, the median of the per-round ratios, and the memory of nuvra-cli index: its
# peak resident memory against the resident memory it ends with (the store and its lookup table).
#
#   bash bench/index_vs_floor.sh [TREE] [ROUNDS]
#
# TREE defaults to $NUVRA_BENCH_DIR/t1m (NUVRA_BENCH_DIR defaults to /tmp/nuvra-bench); it is built with
# the shared generator (1,000,000 entries, seed 1) when it does not exist yet. NUVRA_CLI and
# NUVRA_FLOOR name other binaries to measure (say, an earlier build) instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tree=${1:-$bench_dir/t1m}
rounds=${2:-5}
if [[ -n "${NUVRA_CLI:-}" && -n "${NUVRA_FLOOR:-}" ]]; then
  cli=$NUVRA_CLI
  floor=$NUVRA_FLOOR
else
  bench_setup "$tree" time
  cmake -S . -B build -DNUVRA_BUILD_BENCH=ON >/dev/null && cmake --build build -j"$(nproc)" --target scan_floor >/dev/null
  floor=$PWD/build/bench/scan_floor
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: "wall_ms cpu_ms peak_kb" of the command, its standard error kept in $work/err.
measure() {
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/err"
  awk '{printf "%d %d %d\n", $1 * 1000, ($2 + $3) * 1000, $4}' "$work/time"
}

nuvra=("$cli" index --all-scopes --root "$tree" --db "$work/nuvra.db" --stats)
floor_run=("$floor" "$tree" 2)
measure "${floor_run[@]}" >/dev/null
measure "${nuvra[@]}" >/dev/null
declare -a floor_wall floor_cpu nuvra_wall nuvra_cpu ratio_wall ratio_cpu peak resident memory_ratio
for ((round = 1; round <= rounds; round++)); do
  # Alternate which goes first, so neither always meets the other's leftovers.
  if ((round % 2)); then order=(floor nuvra); else order=(nuvra floor); fi
  for name in "${order[@]}"; do
    if [[ $name == floor ]]; then
      read -r fw fc _ < <(measure "${floor_run[@]}")
    else
      read -r nw nc nk < <(measure "${nuvra[@]}")
      rk=$(sed -nE 's/^resident memory after the build: ([0-9]+) bytes.*/\1/p' "$work/err")
    fi
  done
  floor_wall+=("$fw") floor_cpu+=("$fc") nuvra_wall+=("$nw") nuvra_cpu+=("$nc")
  ratio_wall+=("$(awk -v a="$nw" -v b="$fw" 'BEGIN {printf "%.3f", a / b}')")
  ratio_cpu+=("$(awk -v a="$nc" -v b="$fc" 'BEGIN {printf "%.3f", a / b}')")
  peak+=("$((nk * 1024))") resident+=("$rk")
  memory_ratio+=("$(awk -v a="$nk" -v b="$rk" 'BEGIN {printf "%.3f", a * 1024 / b}')")
  echo "round $round: floor ${fw} ms (cpu ${fc}), nuvra ${nw} ms (cpu ${nc}), x${ratio_wall[-1]} wall," \
    "x${ratio_cpu[-1]} cpu; peak $((nk / 1024)) MiB, resident $((rk / 1048576)) MiB" >&2
done

m() { echo "$@" | median; }
printf '%-22s %10s %10s\n' "" "wall ms" "cpu ms"
printf '%-22s %10d %10d\n' "scan_floor" "$(m "${floor_wall[@]}")" "$(m "${floor_cpu[@]}")"
printf '%-22s %10d %10d\n' "nuvra-cli index" "$(m "${nuvra_wall[@]}")" "$(m "${nuvra_cpu[@]}")"
printf '%-22s %10s %10s\n' "nuvra / floor" "$(m "${ratio_wall[@]}")" "$(m "${ratio_cpu[@]}")"
echo
printf 'nuvra-cli index memory: peak %.1f MB, resident after the build %.1f MB, peak / resident %s\n' \
  "$(awk -v a="$(m "${peak[@]}")" 'BEGIN {print a / 1e6}')" \
  "$(awk -v a="$(m "${resident[@]}")" 'BEGIN {print a / 1e6}')" "$(m "${memory_ratio[@]}")"
