#!/usr/bin/env bash
# kebo-corpus's benchmark (bench/run corpus): dated citation graphs written once by
# bench/corpus_gen.cpp into $KEBO_BENCH_CACHE/corpus-SIZE (100k, 1m, 3m papers, about 19
# references each; the 3m link list is about 910 MB), then kebo-corpus from the two CSV files
# to the finished CSV: with a window of 1825 days on all processors and on one (-j 1), and
# without a window on all processors. Warm runs (the files read once first); wall time and peak
# memory from /usr/bin/time; the median of --reps N (default 1).
#
#   bench/run corpus [100k] [1m] [3m] [--reps N]      (default: all three)
set -euo pipefail
export LC_ALL=C
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/bench
CACHE=${KEBO_BENCH_CACHE:-/tmp/kebo-bench}
sizes=()
reps=1
while (($#)); do
  case $1 in
    100k | 1m | 3m) sizes+=("$1") ;;
    --reps) reps=$2; shift ;;
    *) echo "bench/run corpus: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
((${#sizes[@]})) || sizes=(100k 1m 3m)
mkdir -p "$CACHE"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEBO_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target kebo-corpus >/dev/null
g++ -O2 -std=c++20 -o "$CACHE/corpus_gen" "$ROOT/bench/corpus_gen.cpp"
papers_of() { case $1 in 100k) echo 100000 ;; 1m) echo 1000000 ;; 3m) echo 3000000 ;; esac; }

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

printf '%-6s %-22s %9s %9s\n' graph run "wall s" "peak MB"
for s in "${sizes[@]}"; do
  dir=$CACHE/corpus-$s
  params="$(papers_of "$s") 19 1 $(md5sum "$ROOT/bench/corpus_gen.cpp" | cut -c1-12)"
  if [[ ! -f $dir/params || $(cat "$dir/params") != "$params" ]]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$CACHE/corpus_gen" "$(papers_of "$s")" 19 1 "$dir" >"$dir/gen.txt"
    echo "$params" >"$dir/params"
  fi
  cat "$dir/links.csv" "$dir/papers.csv" >/dev/null
  for run in "window 1825d, all|--window 1825d" "window 1825d, -j 1|--window 1825d -j 1" "no window, all|"; do
    name=${run%%|*}
    args=${run#*|}
    times=() peak=0
    for ((r = 0; r < reps; ++r)); do
      # shellcheck disable=SC2086
      out=$(/usr/bin/time -f '%e %M' "$BUILD/kebo-corpus" -q --force --links "$dir/links.csv" \
        --papers "$dir/papers.csv" $args --out "$dir/out.csv" 2>&1 | tail -1)
      times+=("${out% *}")
      kb=${out#* }
      ((kb > peak)) && peak=$kb
    done
    printf '%-6s %-22s %9s %9d\n' "$s" "$name" "$(printf '%s\n' "${times[@]}" | median)" $((peak * 1024 / 1000000))
  done
  rm -f "$dir/out.csv"
done
