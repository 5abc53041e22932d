#!/usr/bin/env bash
# Draws the segment sweep of bench/sweep.sh as an SVG chart on a white
# ground: for each bound, a panel of the Generate phase's processor time
# against the large segment's size, one line per small segment's size, the
# pair chosen for the processor ringed.
#   bench/plot-sweep.sh [sweep.csv] [chart.svg] [chosen SMALL:LARGE]
#     (default: build/bench-sweep/sweep.csv, docs/segment-sweep.svg and the
#     pair chosen for this processor)
# TITLE names the processor in the chart's title.
set -euo pipefail
cd "$(dirname "$0")/.."
csv=${1:-build/bench-sweep/sweep.csv}
svg=${2:-docs/segment-sweep.svg}

source bench/plot-lib.sh
needs_figures bench/plot-sweep.sh "$csv" bench/sweep.sh
if [[ -n ${3:-} ]]; then
  chosen=$3
else
  cmake --build --preset release --target segment_sweep >/dev/null
  chosen=$(build/release/bench/segment_sweep chosen)
fi

# One block a bound, one sub-block a small size: large KiB, processor ms.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
awk -F, 'NR > 1 { print $1, $2, $3, $5 / 1000 }' "$csv" | sort -k1,1n -k2,2n -k3,3n |
  awk 'NR > 1 && $1 != bound { printf "\n\n" }
       NR > 1 && $1 == bound && $2 != small { printf "\n\n" }
       { bound = $1; small = $2; print }' >"$data"
mapfile -t bounds < <(awk -F, 'NR > 1 && !seen[$1]++ { print $1 }' "$csv")
mapfile -t smalls < <(awk -F, 'NR > 1 && !seen[$2]++ { print $2 }' "$csv" | sort -n)

{
  echo "set terminal svg size $((400 * ${#bounds[@]} + 140)),420 dynamic font 'sans,11' background rgb 'white'"
  echo "set output '$svg'"
  echo "set colorsequence podo"
  echo "set logscale x 2"
  echo "set xtics (256, 512, 1024, 2048)"
  echo "set xlabel 'large segment, KiB'"
  echo "set ylabel 'Generate phase, processor ms'"
  echo "set grid"
  echo "set multiplot layout 1,${#bounds[@]} title '${TITLE:-sieve: the Generate phase by segment sizes}'"
  for i in "${!bounds[@]}"; do
    echo "set title '${bounds[i]}'"
    # One key, beside the last panel.
    if ((i == ${#bounds[@]} - 1)); then
      echo "set key outside right top title 'small, KiB'"
    else
      echo "unset key"
    fi
    plot="plot"
    for j in "${!smalls[@]}"; do
      plot+=" '$data' index $((i * ${#smalls[@]} + j)) using 3:4 with linespoints lw 1.5 pt 7 ps 0.5 title '${smalls[j]}',"
    done
    small=${chosen%%:*} large=${chosen##*:}
    plot+=" '$data' index $((i * ${#smalls[@]})):$((i * ${#smalls[@]} + ${#smalls[@]} - 1)) using (\$2 == $small && \$3 == $large ? \$3 : 1/0):4 with points pt 6 ps 2.5 lc rgb 'black' title 'chosen'"
    echo "$plot"
  done
  echo "unset multiplot"
} | gnuplot
echo "chart: $svg"
