#!/usr/bin/env bash
# Times the 64-bit Windows build under wine64 beside the Linux build, both
# copied into one folder so that they write their list file to the same disk,
# and prints each phase with the Windows/Linux ratio against its target.
#   bench/windows.sh [repeats] [bounds...]   (default: 5 repeats; 1e9 2^32-1)
# Each figure is the fastest of the repeats. The two builds take turns at
# going first, and every run starts the same number of seconds after the last
# list file was deleted (BENCH_SETTLE, default 10): this machine hands freed
# memory back to its host a few seconds after a large file is deleted, and a
# large write that comes before that is much faster than one that comes after.
# One wine server is kept up for the whole batch and stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
shift || true
bounds=("$@")
((${#bounds[@]})) || bounds=(1000000000 4294967295)
settle=${BENCH_SETTLE:-10}

skip() {
  echo "skipped Windows benchmark: $1"
  exit 0
}
wine=${WINE64:-/usr/lib/wine/wine64}
[[ -x $wine ]] || wine=$(command -v wine64 || true)
[[ -n $wine ]] || skip "wine64 is not installed"
command -v wineserver >/dev/null || skip "wineserver is not installed"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  skip "the cross compiler x86_64-w64-mingw32-g++-posix is not installed"

cmake --preset release >/dev/null
cmake --build --preset release --target sieve >/dev/null
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target sieve >/dev/null
work=${BENCH_DIR:-$(pwd)/build/bench-windows}
mkdir -p "$work"
cp build/release/sieve build/win64/sieve.exe "$work/"
cd "$work"

export WINEPREFIX=$work/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k || true; rm -f sieve.txt' EXIT
# The first run fills a new prefix and brings wine's services up; untimed.
"$wine" ./sieve.exe 10 >/dev/null 2>&1

# The argument is read as a signed 32-bit number: 4294967295 goes in as -1.
argument() { (($1 > 2147483647)) && echo $(($1 - 4294967296)) || echo "$1"; }

# Runs one build pinned to one core; prints its initial, generate and output
# times (microseconds) in the order the report gives them.
time_run() {
  rm -f sieve.txt
  sleep "$settle"
  local report times
  report=$(taskset -c 0 "$@" | tr -d '\r')
  times=$(awk '$2 == "Time:" { printf "%s%s", sep, $(NF - 1); sep = " " }' <<<"$report")
  if [[ $(wc -w <<<"$times") != 3 ]]; then
    echo "$* reported no phase times:" >&2
    echo "$report" >&2
    return 1
  fi
  echo "$times"
}
linux() { time_run ./sieve "$(argument "$1")"; }
windows() { time_run "$wine" ./sieve.exe "$(argument "$1")"; }

column_min() { awk -v c="$1" 'NF { print $c }' | sort -n | head -1; }
# The fastest initial, generate and output times of the runs' lines.
fastest() {
  echo "$(column_min 1 <<<"$1") $(column_min 2 <<<"$1") $(column_min 3 <<<"$1")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
# Prints the ratio and whether it meets its target.
judged() {
  local r
  r=$(ratio "$1" "$2")
  awk -v r="$r" -v t="$3" 'BEGIN { exit !(r <= t) }' && echo "$r (target <= $3, met)" ||
    echo "$r (target <= $3, NOT met)"
}

met=true
printf '%-11s %-16s %10s %10s %10s\n' bound build "init ms" "gen ms" "out ms"
for bound in "${bounds[@]}"; do
  lin="" win=""
  for ((r = 0; r < repeats; r++)); do
    if ((r % 2 == 0)); then
      lin+="$(linux "$bound")"$'\n'
      win+="$(windows "$bound")"$'\n'
    else
      win+="$(windows "$bound")"$'\n'
      lin+="$(linux "$bound")"$'\n'
    fi
  done
  read -r lin_i lin_g lin_o <<<"$(fastest "$lin")"
  read -r win_i win_g win_o <<<"$(fastest "$win")"
  printf '%-11s %-16s %10s %10s %10s\n' "$bound" Linux "$(ms "$lin_i")" \
    "$(ms "$lin_g")" "$(ms "$lin_o")"
  printf '%-11s %-16s %10s %10s %10s\n' "$bound" "Windows (wine64)" "$(ms "$win_i")" \
    "$(ms "$win_g")" "$(ms "$win_o")"
  generate=$(judged "$win_g" "$lin_g" 1.1)
  output=$(judged "$win_o" "$lin_o" 1.5)
  echo "  Windows/Linux: initial $(ratio "$win_i" "$lin_i"), generate $generate," \
    "output $output"
  [[ $generate$output == *NOT* ]] && met=false
done
$met && echo "both targets met at every bound" || echo "a target was NOT met"
