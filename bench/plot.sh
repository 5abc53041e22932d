#!/usr/bin/env bash
# Draws the figures of bench/run.sh as an SVG chart: for each bound, sieve's
# three phases stacked in one bar beside primesieve's count (-c) and its list
# written to a file (-p), each bound in a panel of its own scale.
#   bench/plot.sh [figures.csv] [chart.svg]
#     (default: build/bench-run/figures.csv and docs/performance.svg)
# PEER names the primesieve build to draw, as the CSV names it (default: the
# newest ps-VERSION in the file).
set -euo pipefail
cd "$(dirname "$0")/.."
csv=${1:-build/bench-run/figures.csv}
svg=${2:-docs/performance.svg}

if ! command -v gnuplot >/dev/null; then
  echo "bench/plot.sh needs gnuplot: apt-get install gnuplot-nox" >&2
  exit 1
fi
[[ -r $csv ]] || {
  echo "bench/plot.sh: no figures at $csv; run bench/run.sh first" >&2
  exit 1
}

peer=${PEER:-$(awk -F, 'NR > 1 && $2 ~ /^ps-/ { print $2 }' "$csv" |
  sort -u -V | tail -n1)}
[[ -n $peer ]] || {
  echo "bench/plot.sh: no primesieve figures in $csv" >&2
  exit 1
}

# One block of rows a bound, in milliseconds, for a row-stacked histogram:
# columns initial, generate, output, count, print; each bar fills its own.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
awk -F, -v peer="$peer" '
  NR == 1 { next }
  { value[$1, $2, $3] = $4 / 1000; if (!($1 in seen)) { seen[$1]; order[++n] = $1 } }
  function at(b, p, m) { return ((b, p, m) in value) ? value[b, p, m] : 0 }
  END {
    for (i = 1; i <= n; i++) {
      b = order[i]
      printf "sieve %g %g %g 0 0\n", at(b, "sieve", "initial"), at(b, "sieve", "generate"), at(b, "sieve", "output")
      printf "\"-c\" 0 0 0 %g 0\n", at(b, peer, "count")
      printf "\"-p\" 0 0 0 0 %g\n\n\n", at(b, peer, "print-fresh")
    }
  }' "$csv" >"$data"
mapfile -t bounds < <(awk -F, 'NR > 1 && !seen[$1]++ { print $1 }' "$csv")

{
  echo "set terminal svg size $((260 * ${#bounds[@]} + 80)),420 dynamic font 'sans,11'"
  echo "set output '$svg'"
  echo "set style data histograms"
  echo "set style histogram rowstacked"
  echo "set style fill solid 0.85 border -1"
  echo "set boxwidth 0.7"
  echo "set yrange [0:*]"
  echo "set grid ytics"
  echo "set multiplot layout 1,${#bounds[@]} title 'sieve against primesieve ($peer), one thread, milliseconds'"
  for i in "${!bounds[@]}"; do
    # One key for all the panels, in the first, above its lowest bars.
    if ((i == 0)); then
      echo "set key inside top left vertical reverse Left samplen 2"
      echo "set offsets 0, 0, graph 0.5, 0"
    else
      echo "unset key"
      echo "set offsets 0, 0, 0, 0"
    fi
    echo "set title '${bounds[i]}'"
    echo "plot '$data' index $i using 2:xtic(1) title 'Initial', '' index $i using 3 title 'Generate', '' index $i using 4 title 'Output', '' index $i using 5 title 'primesieve -c', '' index $i using 6 title 'primesieve -p > file'"
  done
  echo "unset multiplot"
} | gnuplot
echo "chart: $svg"
