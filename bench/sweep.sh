#!/usr/bin/env bash
# Times the Generate phase at every pair of segment sizes, small 16 to 64 KiB
# by large 256 KiB to 2 MiB, one thread pinned with taskset, and prints the
# table of times and the fastest pair for each bound, beside the pair that
# the program chooses for this processor.
#   bench/sweep.sh [rounds] [bounds...]   (default: 3; 1000000000 4294967295)
# Each figure is the fastest of the rounds; within a round the pairs take
# turns, so a slow spell on the shared machine falls on all of them alike.
# The table is of the processor time the phase took (the least of the
# rounds), which leaves out the time that other processes of a shared machine
# take from it; the wall time is in the CSV file beside it (SWEEP_CSV,
# default build/bench-sweep/sweep.csv:
# bound,small_kib,large_kib,microseconds,processor_microseconds), from which
# bench/plot-sweep.sh draws docs/segment-sweep.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
rounds=${1:-3}
shift || true
bounds=("$@")
((${#bounds[@]})) || bounds=(1000000000 4294967295)
smalls=(16 24 32 40 48 56 64)
larges=(256 384 512 768 1024 1536 2048)

cmake --preset release >/dev/null
cmake --build --preset release --target segment_sweep >/dev/null
work=build/bench-sweep
mkdir -p "$work"
csv=${SWEEP_CSV:-$work/sweep.csv}
[[ $csv == /* ]] || csv=$top/$csv
points=()
for small in "${smalls[@]}"; do
  for large in "${larges[@]}"; do points+=("$small:$large"); done
done

echo "bound,small_kib,large_kib,microseconds,processor_microseconds" >"$csv"
for bound in "${bounds[@]}"; do
  taskset -c 0 build/release/bench/segment_sweep "$bound" "$rounds" "${points[@]}" |
    tr ' ' ',' >>"$csv"
done

# One table a bound: a row per small size, a column per large size, in ms.
awk -F, -v chosen="$(build/release/bench/segment_sweep chosen)" '
  NR == 1 { next }
  {
    t[$1, $2, $3] = $5; bounds[$1]; smalls[$2]; larges[$3]
    if (!($1 in best) || $5 < best[$1]) { best[$1] = $5; at[$1] = $2 ":" $3 }
  }
  END {
    split(chosen, c, ":")
    for (b in bounds) {
      printf "%s: generate, processor ms, small KiB down, large KiB across\n", b
      printf "%6s", ""
      for (l = 256; l <= 2048; l++) if (l in larges) printf " %7s", l
      printf "\n"
      for (s = 16; s <= 64; s++) if (s in smalls) {
        printf "%6s", s
        for (l = 256; l <= 2048; l++) if (l in larges) printf " %7.1f", t[b, s, l] / 1000
        printf "\n"
      }
      mine = t[b, c[1], c[2]]
      printf "  fastest %s KiB, %.1f ms; chosen here %s KiB, %s\n", at[b], best[b] / 1000,
        chosen, mine == "" ? "not in the sweep" : sprintf("%.1f ms, %.3f of the fastest", mine / 1000, mine / best[b])
    }
  }' "$csv"
echo "figures: $csv"
