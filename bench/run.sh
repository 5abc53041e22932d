#!/usr/bin/env bash
# Times sieve beside its plain build, the write floor and primesieve, all on
# one thread and writing to the same folder, and prints one table of phase
# times and wall times and the ratios the targets are set in.
#   bench/run.sh [repeats] [bounds...]
#     (default: 3 repeats; 1e6 1e8 1e9 2^31-1 2^32-1)
# BASELINE names another build of sieve, timed beside this one in the same
# way (its Output phase beside this one's gives the ratio the Output target is
# set in); without it, that row and ratio are left out.
# Each program's whole run is timed in two forms: in a folder whose old list
# was deleted (fresh), and replacing the list its run before left (replace),
# as a user runs it again. The Output phase is also timed with the list sent
# to /dev/null (a sieve.txt beside a copy of the program that links there),
# which leaves the phase's own work without the kernel's copy into the page
# cache.
# Every figure also goes, in microseconds, to a CSV file (BENCH_CSV, default
# figures.csv in the work folder) with one row per bound, program and
# measure: bound,program,measure,microseconds. The programs are sieve,
# baseline, plain, floor and the primesieve builds (ps-VERSION); the measures
# initial, generate, output, output-null, wall-fresh and wall-replace for
# ours, write and write-reserved for the floor, count (-c) and print-fresh,
# print-replace (-p > file) for primesieve.
# The peer that the targets are set against is PRIMESIEVE (default: the
# primesieve on the PATH); PRIMESIEVE_ALSO names more builds of it, separated
# by spaces, timed beside it without targets (default: the primesieve on the
# PATH when PRIMESIEVE is another one).
# Each figure is the fastest of the repeats. The page cache must be in the
# same state for the runs compared: this machine hands memory back to its
# host about 2 s after it is freed, and a large write into such memory costs
# several times a write into memory freed just before. So every fresh run
# deletes the list files of the runs before it as it starts (a replacing run
# follows the same program's fresh run and cuts the list that run left), and
# the write floor runs right after sieve and starts writing as long after that
# as sieve's Output phase did; the table says how long that was. The two builds take turns at
# going first (the first to ask for the bitmap after a large list file may
# find the kernel short of free large pages).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
repeats=${1:-3}
shift || true
bounds=("$@")
((${#bounds[@]})) || bounds=(1000000 100000000 1000000000 2147483647 4294967295)

# The peers as absolute paths, the target's first, each with its version.
peer_path() { command -v "$1" >/dev/null && realpath "$(command -v "$1")"; }
peers=()
if first=$(peer_path "${PRIMESIEVE:-primesieve}"); then
  peers+=("$first")
  also=${PRIMESIEVE_ALSO-$(peer_path primesieve || true)}
  for other in $also; do
    other=$(peer_path "$other") && [[ $other != "$first" ]] && peers+=("$other")
  done
fi
peer_names=()
for peer in "${peers[@]}"; do
  peer_names+=("ps-$("$peer" --version | awk 'NR == 1 { sub(",", "", $2); print $2 }')")
done

cmake --preset release >/dev/null
cmake --build --preset release --target sieve sieve_plain write_floor >/dev/null
work=${BENCH_DIR:-$(pwd)/build/bench-run}
mkdir -p "$work"
cp build/release/sieve build/release/bench/sieve_plain \
  build/release/bench/write_floor "$work/"
# The copies whose list is sent to /dev/null, and the baseline's own folder,
# where its list takes the same name as ours.
mkdir -p "$work/null" "$work/base"
cp build/release/sieve "$work/null/sieve"
ln -sfn /dev/null "$work/null/sieve.txt"
baseline=""
if [[ -n ${BASELINE:-} ]]; then
  baseline=$(realpath "$BASELINE")
  cp "$baseline" "$work/base/sieve"
  mkdir -p "$work/base/null"
  cp "$baseline" "$work/base/null/sieve"
  ln -sfn /dev/null "$work/base/null/sieve.txt"
fi
csv=${BENCH_CSV:-$work/figures.csv}
[[ $csv == /* ]] || csv=$top/$csv
echo "bound,program,measure,microseconds" >"$csv"
cd "$work"

now() { echo "${EPOCHREALTIME/./}"; } # microseconds, without a fork
# The argument is read as a signed 32-bit number: 4294967295 goes in as -1.
argument() { (($1 > 2147483647)) && echo $(($1 - 4294967296)) || echo "$1"; }
micros() { awk -v label="$1" 'index($0, label) == 1 { print $(NF - 1) }'; }
clear_lists() { rm -f sieve.txt sieve_plain.txt floor.txt out.txt base/sieve.txt; }
# One CSV row for each figure that was measured.
csv_row() { [[ -z $4 ]] || echo "$1,$2,$3,$4" >>"$csv"; }

# Runs a program of ours; prints initial generate output wall (microseconds).
# With "replace" as a third argument the list of the run before stays, for the
# run to replace.
time_ours() {
  [[ ${3:-} == replace ]] || clear_lists
  local start report stop
  start=$(now)
  report=$(taskset -c 0 "./$1" "$(argument "$2")")
  stop=$(now)
  echo "$(micros 'Initial' <<<"$report") $(micros 'Generate' <<<"$report")" \
    "$(micros 'Output' <<<"$report") $((stop - start))"
}

# The write floor for a number of bytes, started as long after the list files
# are deleted as sieve's Output phase starts after they are (its Initial and
# Generate time, the second argument in microseconds); prints its write time.
# A third argument, --reserve, reserves the file's room first as sieve does.
time_floor() {
  clear_lists
  sleep "$(awk -v u="$2" 'BEGIN { printf "%.6f", u / 1e6 }')"
  taskset -c 0 ./write_floor ${3:+"$3"} "$1" floor.txt | micros 'Write'
}
# Microseconds from the start of sieve's run to its Output phase.
lead() { awk '{ print $1 + $2 }' <<<"$1"; }

# Times a command; with "replace" first, the list of the run before stays.
time_command() {
  if [[ $1 == replace ]]; then shift; else clear_lists; fi
  local start stop
  start=$(now)
  "$@" >/dev/null 2>&1
  stop=$(now)
  echo $((stop - start))
}

# Peak resident memory of one run beyond the bitmap, in MiB, where GNU time is
# installed.
extra_memory() {
  [[ -x /usr/bin/time ]] || return 0
  clear_lists
  local peak_kib bitmap_bytes=$(((($1 >> 6) + 1) * 4))
  peak_kib=$(/usr/bin/time -f %M taskset -c 0 ./sieve "$(argument "$1")" 2>&1 >/dev/null)
  awk -v k="$peak_kib" -v b="$bitmap_bytes" 'BEGIN { printf "%.1f", (k * 1024 - b) / 1048576 }'
}

min() { tr ' ' '\n' | awk 'NF' | sort -n | head -1; }
max() { tr ' ' '\n' | awk 'NF' | sort -n | tail -1; }
column_min() { awk -v c="$1" '{ print $c }' | min; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
ms() { awk -v u="$1" 'BEGIN { if (u == "") print "-"; else printf "%.1f", u / 1000 }'; }
# "name value (target <= limit, met/missed)" for a ratio of two times.
against() {
  awk -v name="$1" -v a="$2" -v b="$3" -v limit="$4" 'BEGIN {
    if (a == "" || b == "" || b <= 0) { printf "%s - (target <= %s)", name, limit; exit }
    r = a / b
    printf "%s %.2f (target <= %s, %s)", name, r, limit, r <= limit ? "met" : "MISSED"
  }'
}

# "name value (target <= limit, met/missed)" for a number of milliseconds.
within() {
  awk -v name="$1" -v a="$2" -v limit="$3" 'BEGIN {
    if (a == "") { printf "%s - (target <= %s ms)", name, limit; exit }
    printf "%s %.1f ms (target <= %s, %s)", name, a / 1000, limit, a / 1000 <= limit ? "met" : "MISSED"
  }'
}

line() { printf '%-11s %-14s %9s %9s %15s %15s\n' "$@"; }
line bound program "init ms" "gen ms" "out ms" "wall ms"
for bound in "${bounds[@]}"; do
  extra=$(extra_memory "$bound") # also learns the list's size for the floor
  bytes=$(stat -c %s sieve.txt)
  fast="" plain="" floor="" reserved="" leads=""
  fast_r="" null="" base="" base_r="" base_null=""
  declare -a list=() list_r=() count=()
  for ((r = 0; r < repeats; r++)); do
    ((r % 2 == 0)) || plain+="$(time_ours sieve_plain "$bound")"$'\n'
    if [[ -n $baseline ]]; then
      base+="$(time_ours base/sieve "$bound")"$'\n'
      base_r+="$(time_ours base/sieve "$bound" replace)"$'\n'
      base_null+="$(time_ours base/null/sieve "$bound" replace)"$'\n'
    fi
    null+="$(time_ours null/sieve "$bound" replace)"$'\n'
    run=$(time_ours sieve "$bound")
    fast+="$run"$'\n'
    fast_r+="$(time_ours sieve "$bound" replace)"$'\n'
    leads+="$(lead "$run") "
    floor+="$(time_floor "$bytes" "$(lead "$run")") "
    reserved+="$(time_floor "$bytes" "$(lead "$run")" --reserve) "
    ((r % 2 == 1)) || plain+="$(time_ours sieve_plain "$bound")"$'\n'
    for ((p = 0; p < ${#peers[@]}; p++)); do
      list[p]+="$(time_command taskset -c 0 sh -c "'${peers[p]}' $bound -t1 -p > out.txt") "
      list_r[p]+="$(time_command replace taskset -c 0 sh -c "'${peers[p]}' $bound -t1 -p > out.txt") "
      count[p]+="$(time_command taskset -c 0 "${peers[p]}" "$bound" -t1 -c) "
    done
  done
  clear_lists
  row() { line "$bound" "$1" "$(ms "$2")" "$(ms "$3")" "$4" "$(ms "$5")"; }
  for name in fast plain base fast_r base_r null base_null; do
    rows=${!name}
    declare "${name}_i=$(column_min 1 <<<"$rows")" "${name}_g=$(column_min 2 <<<"$rows")"
    declare "${name}_o=$(column_min 3 <<<"$rows")" "${name}_w=$(column_min 4 <<<"$rows")"
  done
  floor_o=$(min <<<"$floor") reserved_o=$(min <<<"$reserved")
  row sieve "$fast_i" "$fast_g" "$(ms "$fast_o")" "$fast_w"
  row "sieve replace" "" "" "$(ms "$fast_r_o")" "$fast_r_w"
  row "sieve null" "" "" "$(ms "$null_o")" ""
  csv_ours() {
    csv_row "$bound" "$1" initial "$2"
    csv_row "$bound" "$1" generate "$3"
    csv_row "$bound" "$1" output "$4"
    csv_row "$bound" "$1" wall-fresh "$5"
    csv_row "$bound" "$1" wall-replace "$6"
    csv_row "$bound" "$1" output-null "$7"
  }
  csv_ours sieve "$fast_i" "$fast_g" "$fast_o" "$fast_w" "$fast_r_w" "$null_o"
  if [[ -n $baseline ]]; then
    row baseline "$base_i" "$base_g" "$(ms "$base_o")" "$base_w"
    row "base replace" "" "" "$(ms "$base_r_o")" "$base_r_w"
    row "base null" "" "" "$(ms "$base_null_o")" ""
    csv_ours baseline "$base_i" "$base_g" "$base_o" "$base_w" "$base_r_w" "$base_null_o"
  fi
  row plain "$plain_i" "$plain_g" "$(ms "$plain_o")" "$plain_w"
  csv_ours plain "$plain_i" "$plain_g" "$plain_o" "$plain_w" "" ""
  line "$bound" "floor/reserved" "" "" "$(ms "$floor_o") / $(ms "$reserved_o")" ""
  csv_row "$bound" floor write "$floor_o"
  csv_row "$bound" floor write-reserved "$reserved_o"
  ps_p=() ps_r=() ps_c=()
  for ((p = 0; p < ${#peers[@]}; p++)); do
    ps_p[p]=$(min <<<"${list[p]}") ps_r[p]=$(min <<<"${list_r[p]}")
    ps_c[p]=$(min <<<"${count[p]}")
    line "$bound" "${peer_names[p]} -p/-c" "" "" "" "$(ms "${ps_p[p]}") / $(ms "${ps_c[p]}")"
    line "$bound" "${peer_names[p]} -p repl" "" "" "" "$(ms "${ps_r[p]}")"
    csv_row "$bound" "${peer_names[p]}" count "${ps_c[p]}"
    csv_row "$bound" "${peer_names[p]}" print-fresh "${ps_p[p]}"
    csv_row "$bound" "${peer_names[p]}" print-replace "${ps_r[p]}"
  done
  own=$(awk -v o="$fast_o" -v r="$reserved_o" 'BEGIN { if (o != "" && r != "") print o - r }')
  echo "  output/floor $(ratio "$fast_o" "$floor_o")," \
    "own work (output - reserved floor) $(ms "$own") ms;" \
    "the writes started $(ms "$(min <<<"$leads")") to" \
    "$(ms "$(max <<<"$leads")") ms after the last deletion"
  for ((p = 1; p < ${#peers[@]}; p++)); do
    echo "  generate/${peer_names[p]} -c $(ratio "$fast_g" "${ps_c[p]}")," \
      "wall/${peer_names[p]} -p $(ratio "$fast_w" "${ps_p[p]}")," \
      "replacing $(ratio "$fast_r_w" "${ps_r[p]}")"
  done
  if [[ -n $baseline ]]; then
    echo "  against the baseline: generate $(ratio "$fast_g" "$base_g")," \
      "output $(ratio "$fast_o" "$base_o"), output to /dev/null" \
      "$(ratio "$null_o" "$base_null_o"), wall replacing $(ratio "$fast_r_w" "$base_r_w")"
  fi
  if ((bound != 1000000000 && bound != 4294967295)); then
    echo "  generate/${peer_names[0]:-primesieve} -c $(ratio "$fast_g" "${ps_c[0]:-}")" \
      "(the targets are set at 1000000000 and 4294967295)"
    continue
  fi
  if ((bound == 4294967295)); then
    echo "  $(against "output/reserved floor" "$fast_o" "$reserved_o" 1.6);" \
      "$(within "own work" "$own" 120)"
  else
    echo "  $(against "output/reserved floor" "$fast_o" "$reserved_o" 1.6)"
  fi
  echo "  $(against "generate/${peer_names[0]:-primesieve} -c" "$fast_g" "${ps_c[0]:-}" 0.75);" \
    "$(against "wall replacing/${peer_names[0]:-primesieve} -p" "$fast_r_w" "${ps_r[0]:-}" 0.30)"
  if [[ -n $baseline ]]; then
    echo "  $(against "output to /dev/null/baseline" "$null_o" "$base_null_o" 0.60)"
  fi
  if [[ -n $extra ]]; then
    awk -v x="$extra" 'BEGIN { printf "  peak memory: bitmap + %.1f MiB (target <= 8, %s)\n", x, x <= 8 ? "met" : "MISSED" }'
  fi
done
clear_lists
echo "figures: $csv"

# The 64-bit Windows build under wine64 beside the Linux build, at the two
# large bounds, when wine64 and the cross compiler are here.
"$top/bench/windows.sh" "$repeats"
