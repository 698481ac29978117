#!/usr/bin/env bash
# The running application asked over the session bus, on the 1,000,000-entry tree:
# 1. `nuvra-cli search --count Q` answered by the application, against the same command loading the index
#    file (--no-app) and `plocate -c Q`, interleaved, process start included, medians of ROUNDS;
# 2. GNOME Shell's GetInitialResultSet + GetResultMetas round trip (bench_bus), p50 and p99, with the
#    application's result cache answering ("cached") and after a change to the tree ("fresh").
# The application runs offscreen on a private bus with a home of its own; the tree is changed for the
# fresh rounds (one file made and removed at its top), so give it a tree of your own.
#
#   bash bench/bus_bench.sh [TREE] [ROUNDS] [BUS_ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tree=${1:-$bench_dir/t1m}
rounds=${2:-7}
bus_rounds=${3:-100}
bench_setup "$tree" plocate dbus-daemon
cmake -S . -B build -DNUVRA_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target nuvra bench_bus >/dev/null
work=$(mktemp -d)
app_pid="" bus_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
  rm -f "$tree/nuvra-bus-bench-touch"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{home,config/nuvra,data,cache,runtime}
chmod 700 "$work/runtime"
# Every scope, as plocate indexes everything and search_vs_plocate.sh uses --all-scopes.
printf '[General]\ndidFinishOnboarding=true\nindexDependencyDirs=true\nindexPackageContents=true\nindexUserLibrary=true\nindexSystemDirs=true\n' \
  >"$work/config/nuvra/nuvra.conf"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen NUVRA_REDUCED_MOTION=1

db=$work/nuvra.db
plocate_db=$work/plocate.db
"$cli" index --all-scopes --root "$tree" --db "$db" >&2
updatedb.plocate -l 0 -U "$tree" -o "$plocate_db" --prunepaths '' --prunefs '' --prunenames ''

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/address" 4>"$work/bus.pid"
bus_pid=$(cat "$work/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/address")
export DBUS_SESSION_BUS_ADDRESS
start_app() {
  build/app/nuvra --root "$tree" --db "$db" 2>"$work/app.log" &
  app_pid=$!
  for _ in $(seq 600); do grep -q "index state=ready" "$work/app.log" && break; sleep 0.1; done
  grep "index state=ready" "$work/app.log" >&2 || { cat "$work/app.log" >&2; exit 1; }
}
# The application takes the index as its own with a scan of its own configuration, and shows its panel
# for it; a panel on screen searches again after every change, which no overview user has open. So it
# is stopped (it saves on the way out) and started again on its saved index, in the tray, as it runs
# from one login to the next.
start_app
kill "$app_pid" && wait "$app_pid" || true
start_app
grep -q "panel show" "$work/app.log" && { echo "the panel is on screen; the timings would include its searches" >&2; exit 1; }

queries=(report re a qz '*.pdf' aboutalertcheck invoice_2023)
# Milliseconds to a hundredth, from bash's own clock: forking date twice around a command cost more
# than the fastest answers being compared.
ms() {
  local start=${EPOCHREALTIME/./} end
  "$@" >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/./}
  awk -v us=$((end - start)) 'BEGIN {printf "%.2f", us / 1e3}'
}

printf '%-18s %8s %8s %10s %10s %12s %12s\n' query count "app ms" "file ms" "plocate ms" "app/plocate" "file/plocate"
for q in "${queries[@]}"; do
  app_times="" file_times="" plocate_times=""
  count=$("$cli" search --db "$db" --count -- "$q" 2>/dev/null || true)
  ms "$cli" search --no-app --db "$db" --count -- "$q" >/dev/null
  for ((round = 1; round <= rounds; round++)); do
    app_times+="$(ms "$cli" search --db "$db" --count -- "$q") "
    file_times+="$(ms "$cli" search --no-app --db "$db" --count -- "$q") "
    plocate_times+="$(ms plocate -d "$plocate_db" -c "$q") "
  done
  a=$(echo "$app_times" | median)
  f=$(echo "$file_times" | median)
  p=$(echo "$plocate_times" | median)
  printf '%-18s %8s %8.2f %10.2f %10.2f %12.2f %12.2f\n' "$q" "$count" "$a" "$f" "$p" \
    "$(awk -v a="$a" -v b="$p" 'BEGIN {print (b > 0 ? a / b : 0)}')" \
    "$(awk -v a="$f" -v b="$p" 'BEGIN {print (b > 0 ? a / b : 0)}')"
done
echo "(ratios below 1: faster than plocate; plocate matches whole paths, nuvra names, ranked)"
echo
build/bench/bench_bus "$bus_rounds" "$tree/nuvra-bus-bench-touch" "${queries[@]}"
