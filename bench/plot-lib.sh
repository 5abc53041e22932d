# What the chart scripts share. Sourced, not run.

# Stops the script named first with a message where gnuplot or the figures
# at the CSV file are missing; the third names the script that makes them.
needs_figures() {
  local script=$1 csv=$2 maker=$3
  if ! command -v gnuplot >/dev/null; then
    echo "$script needs gnuplot: apt-get install gnuplot-nox" >&2
    exit 1
  fi
  [[ -r $csv ]] || {
    echo "$script: no figures at $csv; run $maker first" >&2
    exit 1
  }
}
