#!/usr/bin/env bash
# Starts the program under valgrind's memcheck for the end-to-end suite. A
# memory error or a leak, reachable blocks included, turns the exit status
# into 99. Valgrind's report goes to a log in MEMCHECK_LOGS on a descriptor
# above the standard ones, so that the program's own standard error stays as
# it is and a closed standard descriptor stays closed.
exec 9>"${MEMCHECK_LOGS:?}/memcheck.$$.log"
exec valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=all --errors-for-leak-kinds=all --log-fd=9 "$@"
