#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every stage of the
# tests: the main suite; the unit and library tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer; the hostile host under
# libFuzzer; nested JSON against the tools' JSON readers. Each stage runs
# whatever an earlier one gave, one line per stage sums them up at the end,
# and the command exits non-zero if any stage failed.
#
# Work is sized by the processors this process may use (its CPU affinity:
# `taskset -c 0,1 bash scripts/test.sh` runs on two). TARVESK_TEST_JOBS
# sets another number; TARVESK_FUZZ_SECONDS the time of each fuzz stage (120 s).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || { echo "test: installing the dependencies failed" >&2; exit 1; }

usable="$(bash scripts/processors.sh)"
jobs="${TARVESK_TEST_JOBS:-$usable}"
fuzz_seconds="${TARVESK_FUZZ_SECONDS:-120}"
logs=build-logs
mkdir -p "$logs"
echo "test: $jobs jobs on $usable usable processors"

summary=()
failed=0

# stage NAME LOG FUNCTION: runs it with its output shown and kept in
# build-logs/LOG.log, and notes how it ended.
stage() {
  local name="$1" log="$logs/$2.log" fn="$3" start status detail
  echo "==== $name"
  start=$SECONDS
  "$fn" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  # The suite's own count of tests, where the stage ran one.
  detail="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)"
  if [ "$status" -eq 0 ]; then
    summary+=("$(printf '%-16s passed  %5d s  %s' "$name" $((SECONDS - start)) "$detail")")
  else
    failed=1
    summary+=("$(printf '%-16s FAILED  %5d s  %s (exit %d; log %s)' "$name" $((SECONDS - start)) \
      "$detail" "$status" "$log")")
  fi
}

main_suite() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j"$jobs" &&
    ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitizer_suite() {
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVESK_SANITIZE=address,undefined \
    -DTARVESK_BUILD_BENCHMARKS=OFF -DTARVESK_BUILD_HOST=OFF >/dev/null &&
    cmake --build build-sanitize -j"$jobs" --target unit_tests library_tests &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -R '^[A-Za-z]+[./]' -E 'Valgrind'
}

# The hostile host under libFuzzer, ASan and UBSan for a fixed time, one
# worker per job; any finding fails the stage.
fuzz() {
  bash tests/fuzz/run_fuzz.sh "$fuzz_seconds" "$jobs"
}

# Nested JSON against every JSON reader of the tools (sweep plans and
# results, the run API of the server, the Python sweep) for the same time,
# with the program the main suite built.
json_nesting() {
  /usr/bin/python3 tests/fuzz/json_nesting_fuzz.py --program build/host/tarvesk --seconds "$fuzz_seconds"
}

stage "main suite" main main_suite
stage "sanitizer suite" sanitize sanitizer_suite
stage "fuzz" fuzz fuzz
stage "json nesting" json-nesting json_nesting

echo "==== summary"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "test: FAILED"
  exit 1
fi
echo "test: every stage passed"
