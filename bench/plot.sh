#!/usr/bin/env bash
# Draws the figures of bench/run.sh as an SVG chart: for each bound, sieve's
# whole run (its wall time, the three phases stacked in it and the rest,
# process start and exit, on top) beside primesieve's count (-c) and its list
# written to a file (-p), each bound in a panel of its own scale fitted to
# its tallest bar, on an opaque white page.
#   bench/plot.sh [figures.csv] [chart.svg]
#     (default: build/bench-run/figures.csv and docs/performance.svg)
# PEER names the primesieve build to draw, as the CSV names it (default: the
# newest ps-VERSION in the file); PROCESSOR names the processor the figures
# were measured on (default: this machine's, from /proc/cpuinfo).
set -euo pipefail
cd "$(dirname "$0")/.."
csv=${1:-build/bench-run/figures.csv}
svg=${2:-docs/performance.svg}

source bench/plot-lib.sh
needs_figures bench/plot.sh "$csv" bench/run.sh

peer=${PEER:-$(awk -F, 'NR > 1 && $2 ~ /^ps-/ { print $2 }' "$csv" |
  sort -u -V | tail -n1)}
[[ -n $peer ]] || {
  echo "bench/plot.sh: no primesieve figures in $csv" >&2
  exit 1
}
processor=${PROCESSOR:-$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)}

# One block of rows a bound, in milliseconds, for a row-stacked histogram:
# columns initial, generate, output, the rest of sieve's wall time, print,
# count; each bar fills its own.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
awk -F, -v peer="$peer" '
  NR == 1 { next }
  { value[$1, $2, $3] = $4 / 1000; if (!($1 in seen)) { seen[$1]; order[++n] = $1 } }
  function at(b, p, m) { return ((b, p, m) in value) ? value[b, p, m] : 0 }
  END {
    for (i = 1; i <= n; i++) {
      b = order[i]
      phases = at(b, "sieve", "initial") + at(b, "sieve", "generate") + at(b, "sieve", "output")
      wall = at(b, "sieve", "wall-fresh")
      rest = wall > phases ? wall - phases : 0
      printf "sieve %g %g %g %g 0 0\n", at(b, "sieve", "initial"), at(b, "sieve", "generate"), at(b, "sieve", "output"), rest
      printf "\"-c\" 0 0 0 0 0 %g\n", at(b, peer, "count")
      printf "\"-p > file\" 0 0 0 0 %g 0\n\n\n", at(b, peer, "print-fresh")
    }
  }' "$csv" >"$data"
mapfile -t bounds < <(awk -F, 'NR > 1 && !seen[$1]++ { print $1 }' "$csv")
# The tallest bar of each bound, in milliseconds.
mapfile -t tallest < <(awk -F, '
  NR > 1 && ($3 ~ /^(wall-fresh|print-fresh|count)$/) && $2 !~ /^(baseline|plain|floor)$/ {
    if (!($1 in top)) order[++n] = $1
    if ($4 / 1000 > top[$1]) top[$1] = $4 / 1000
  }
  END { for (i = 1; i <= n; i++) print top[order[i]] }' "$csv")

{
  echo "set terminal svg size $((340 * ${#bounds[@]} + 100)),440 dynamic font 'sans,11' background rgb 'white'"
  echo "set output '$svg'"
  echo "set style data histograms"
  echo "set style histogram rowstacked"
  echo "set style fill solid 0.85 border -1"
  echo "set boxwidth 0.7"
  echo "set grid ytics"
  echo "set ytics nomirror"
  echo "set multiplot layout 1,${#bounds[@]} title \"sieve against primesieve ${peer#ps-}, one thread, on $processor\""
  for i in "${!bounds[@]}"; do
    # One key for all the panels, in the first; the axis named once.
    if ((i == 0)); then
      echo "set key inside top left vertical reverse Left samplen 2"
      echo "set ylabel 'wall time, milliseconds (lower is better)'"
    else
      echo "unset key"
      echo "unset ylabel"
    fi
    echo "set yrange [0:${tallest[i]} * 1.04]"
    echo "set title 'up to ${bounds[i]}'"
    echo "plot '$data' index $i using 2:xtic(1) title 'sieve: Initial' lc rgb '#4c72b0', '' index $i using 3 title 'sieve: Generate' lc rgb '#55a868', '' index $i using 4 title 'sieve: Output' lc rgb '#c44e52', '' index $i using 5 title 'sieve: start and exit' lc rgb '#aaaaaa', '' index $i using 6 title 'primesieve -p > file' lc rgb '#8172b2', '' index $i using 7 title 'primesieve -c' lc rgb '#ccb974'"
  done
  echo "unset multiplot"
} | gnuplot
echo "chart: $svg"
