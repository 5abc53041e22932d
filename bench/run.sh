#!/usr/bin/env bash
# Times sieve beside its plain build, primesieve (when installed) and dd, all
# on one thread and writing to the same folder, and prints one table of phase
# times, wall times and the ratios the targets are stated in.
#   bench/run.sh [repeats] [bounds...]   (default: 3 repeats; 1e6 1e8 1e9 2^32-1)
# Each figure is the fastest of the repeats; the runs of one repeat follow each
# other directly, so a busy machine slows all of them alike, and the two builds
# take turns at going first (the first to ask for the bitmap after a large
# list file may find the kernel short of free large pages).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-3}
shift || true
bounds=("$@")
((${#bounds[@]})) || bounds=(1000000 100000000 1000000000 4294967295)

cmake --preset release >/dev/null
cmake --build --preset release --target sieve sieve_plain >/dev/null
work=${BENCH_DIR:-$(pwd)/build/bench-run}
mkdir -p "$work"
cp build/release/sieve build/release/bench/sieve_plain "$work/"
cd "$work"

now() { echo "${EPOCHREALTIME/./}"; } # microseconds, without a fork
# The argument is read as a signed 32-bit number: 4294967295 goes in as -1.
argument() { (($1 > 2147483647)) && echo $(($1 - 4294967296)) || echo "$1"; }
micros() { awk -v label="$1" 'index($0, label) == 1 { print $(NF - 1) }'; }

# Runs a program of ours; prints initial generate output wall (microseconds).
time_ours() {
  rm -f "$1.txt"
  local start report stop
  start=$(now)
  report=$(taskset -c 0 "./$1" "$(argument "$2")")
  stop=$(now)
  echo "$(micros 'Initial' <<<"$report") $(micros 'Generate' <<<"$report")" \
    "$(micros 'Output' <<<"$report") $((stop - start))"
}

time_command() {
  rm -f out.txt
  local start stop
  start=$(now)
  "$@" >/dev/null 2>&1
  stop=$(now)
  echo $((stop - start))
}

min() { tr ' ' '\n' | awk 'NF' | sort -n | head -1; }
column_min() { awk -v c="$1" '{ print $c }' | min; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { awk -v u="$1" 'BEGIN { if (u == "") print "-"; else printf "%.1f", u / 1000 }'; }

have_primesieve=false
command -v primesieve >/dev/null && have_primesieve=true

printf '%-11s %-12s %9s %9s %9s %9s\n' bound program "init ms" "gen ms" "out ms" "wall ms"
for bound in "${bounds[@]}"; do
  fast="" plain="" list="" count="" dd1m="" dd1k=""
  for ((r = 0; r < repeats; r++)); do
    if ((r % 2 == 0)); then
      fast+="$(time_ours sieve "$bound")"$'\n'
      plain+="$(time_ours sieve_plain "$bound")"$'\n'
    else
      plain+="$(time_ours sieve_plain "$bound")"$'\n'
      fast+="$(time_ours sieve "$bound")"$'\n'
    fi
    bytes=$(stat -c %s sieve.txt)
    if $have_primesieve; then
      list+="$(time_command taskset -c 0 sh -c "primesieve $bound -t1 -p > out.txt") "
      count+="$(time_command taskset -c 0 primesieve "$bound" -t1 -c) "
    fi
    dd1m+="$(time_command taskset -c 0 dd if=/dev/zero of=out.txt bs=1M count="$bytes" iflag=count_bytes) "
    dd1k+="$(time_command taskset -c 0 dd if=/dev/zero of=out.txt bs=1K count="$bytes" iflag=count_bytes) "
  done
  rm -f out.txt
  row() { printf '%-11s %-12s %9s %9s %9s %9s\n' "$bound" "$1" "$(ms "$2")" "$(ms "$3")" "$(ms "$4")" "$(ms "$5")"; }
  for name in fast plain; do
    rows=${!name}
    declare "${name}_i=$(column_min 1 <<<"$rows")" "${name}_g=$(column_min 2 <<<"$rows")"
    declare "${name}_o=$(column_min 3 <<<"$rows")" "${name}_w=$(column_min 4 <<<"$rows")"
  done
  row sieve "$fast_i" "$fast_g" "$fast_o" "$fast_w"
  row plain "$plain_i" "$plain_g" "$plain_o" "$plain_w"
  ps_p="" ps_c=""
  if $have_primesieve; then
    ps_p=$(min <<<"$list") ps_c=$(min <<<"$count")
    row "primesieve-p" "" "" "" "$ps_p"
    row "primesieve-c" "" "" "" "$ps_c"
  fi
  dd_m=$(min <<<"$dd1m") dd_k=$(min <<<"$dd1k")
  row "dd 1MiB" "" "" "" "$dd_m"
  row "dd 1KiB" "" "" "" "$dd_k"
  echo "  ratios: wall/primesieve-p $(ratio "$fast_w" "$ps_p") (target <= 0.30)," \
    "generate/primesieve-c $(ratio "$fast_g" "$ps_c") (<= 2)," \
    "output/dd-1MiB $(ratio "$fast_o" "$dd_m") (<= 1.5)," \
    "initial/plain $(ratio "$fast_i" "$plain_i") (<= 0.15)"
done
rm -f sieve.txt sieve_plain.txt
