#!/usr/bin/env bash
# Runs each fuzz target for a bounded time, starting from its seed corpus.
# A finding fails the run: libFuzzer saves the input under the build
# directory's findings/, and once mended that input joins the target's corpus
# here as a regression case.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh FUZZ_BUILD_DIR [SECONDS]}"
seconds="${2:-30}"
findings="$build/findings"
status=0

for target in numerals arguments entered_number; do
  work="$build/corpus/$target"
  log="$build/$target.log"
  mkdir -p "$work" "$findings"
  echo "fuzzing $target for ${seconds} s"
  if "$build/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work" "$here/corpus/$target" \
    >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log"
  else
    status=1
    tail -n 40 "$log"
    echo "FINDING in $target: the input is in $findings/;" \
      "add it to tests/fuzz/corpus/$target/ with the fix"
  fi
done
exit "$status"
