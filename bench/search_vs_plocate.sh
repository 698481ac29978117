#!/usr/bin/env bash
# End to end, process start included: `nuvra-cli search --no-app --db F --count Q` (the file, never a
# running application; bench/bus_bench.sh measures that) against `plocate -d DB -c Q`
# over the same 1,000,000-entry tree, interleaved, printing each query's medians and their ratio; also
# the two index files' sizes.
#
#   bash bench/search_vs_plocate.sh [TREE] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tree=${1:-$bench_dir/t1m}
rounds=${2:-7}
bench_setup "$tree" plocate
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/nuvra.db
plocate_db=$work/plocate.db
"$cli" index --all-scopes --root "$tree" --db "$db" >&2
updatedb.plocate -l 0 -U "$tree" -o "$plocate_db" --prunepaths '' --prunefs '' --prunenames ''
printf 'index files: nuvra %d bytes, plocate %d bytes\n\n' "$(stat -c %s "$db")" "$(stat -c %s "$plocate_db")"

queries=(report re a qz '*.pdf' aboutalertcheck)
ms() { local start end; start=$(date +%s%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s%N); echo $(( (end - start) / 1000000 )); }

printf '%-18s %10s %10s %8s\n' query "nuvra ms" "plocate ms" "ratio"
for q in "${queries[@]}"; do
  nuvra_times="" plocate_times=""
  ms "$cli" search --no-app --db "$db" --count -- "$q" >/dev/null  # warm the page cache
  for ((round = 1; round <= rounds; round++)); do
    nuvra_times+="$(ms "$cli" search --no-app --db "$db" --count -- "$q") "
    plocate_times+="$(ms plocate -d "$plocate_db" -c "$q") "
  done
  n=$(echo "$nuvra_times" | median)
  p=$(echo "$plocate_times" | median)
  printf '%-18s %10d %10d %8.2f\n' "$q" "$n" "$p" "$(awk -v a="$p" -v b="$n" 'BEGIN {print (b > 0 ? a / b : 0)}')"
done
echo "(ratio = plocate / nuvra; plocate matches whole paths, nuvra names, ranked)"
