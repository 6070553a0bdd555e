#!/usr/bin/env bash
# Runs one test of the built suite again and again and counts the passes:
# how a test that must pass every time is shown to.
#
#   scripts/repeat-test.sh TEST [TIMES [BUILD_DIR]]     default 20 times, build/
#
# Under `taskset -c 0,1` the test and everything it starts run on those two
# processors. Prints each run's end and "TEST: P of N passed"; exits non-zero
# unless every run passed. The output of each failed run is kept in
# BUILD_DIR/repeat-TEST-RUN.log.
set -uo pipefail
test_name="${1:?usage: repeat-test.sh TEST [TIMES [BUILD_DIR]]}"
times="${2:-20}"
build="${3:-build}"
usable="$(bash "$(dirname "$0")/processors.sh")"
echo "$test_name: $times runs on $usable usable processors; load $(cut -d' ' -f1-3 /proc/loadavg)"
passed=0
for run in $(seq 1 "$times"); do
  log="$build/repeat-$test_name-$run.log"
  start=$SECONDS
  if ctest --test-dir "$build" -R "^${test_name}\$" --output-on-failure >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run: passed in $((SECONDS - start)) s"
    rm -f "$log"
  else
    echo "run $run: FAILED in $((SECONDS - start)) s (output in $log)"
  fi
done
echo "$test_name: $passed of $times passed"
[ "$passed" -eq "$times" ]
