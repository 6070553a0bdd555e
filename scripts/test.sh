#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the whole
# suite, then the unit and library tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVESK_SANITIZE=address,undefined \
  -DTARVESK_BUILD_BENCHMARKS=OFF -DTARVESK_BUILD_HOST=OFF >/dev/null
cmake --build build-sanitize -j"$jobs" --target unit_tests library_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -R '^[A-Za-z]+[./]' -E 'Valgrind'

# The hostile host under libFuzzer, ASan and UBSan for a fixed two minutes
# on four workers; any finding fails the run.
bash tests/fuzz/run_fuzz.sh 120 4
