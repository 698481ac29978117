# Shared by the side-by-side benchmark scripts; sourced from the repository's root after `set -euo pipefail`.
#
#   bench_setup TREE PACKAGE...   installs the peer tools' packages when missing, builds nuvra-cli
#                                 (Release) into $cli, and generates TREE with the shared generator
#                                 (1,000,000 entries, seed 1) when it does not exist yet
#   median                        the median of the numbers on standard input

bench_dir=${NUVRA_BENCH_DIR:-/tmp/nuvra-bench}

bench_setup() {
  local tree=$1
  shift
  bash scripts/install-deps.sh "$@"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j"$(nproc)" --target nuvra-cli >/dev/null
  cli=$PWD/build/cli/nuvra-cli
  if [[ ! -d "$tree" ]]; then
    echo "building $tree (1,000,000 entries, seed 1)" >&2
    mkdir -p "$(dirname "$tree")"
    python3 ../shared/bench/make_tree.py --root "$tree" --entries 1000000 --seed 1 >&2
  fi
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
