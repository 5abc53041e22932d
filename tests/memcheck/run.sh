#!/usr/bin/env bash
# Runs the end-to-end suite with every start of the program under valgrind's
# memcheck: the happy paths and the fatal paths must show no memory error and
# leave none of the program's memory allocated at exit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh RELEASE_BUILD_DIR}" && pwd)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

status=0
SIEVE_EXE="$build/sieve" SIEVE_LAUNCHER="$here/launcher.sh" \
  MEMCHECK_LOGS="$logs" "$build/tests/e2e_tests" --gtest_brief=1 || status=1

runs=$(find "$logs" -name 'memcheck.*.log' | wc -l)
dirty=$(grep -L 'ERROR SUMMARY: 0 errors' "$logs"/memcheck.*.log || true)
if [[ -n "$dirty" ]]; then
  status=1
  cat $dirty
fi
echo "memcheck: $runs runs of the program, $(wc -w <<<"$dirty") with errors" \
  "or leaks"
((runs > 0)) || status=1
exit "$status"
