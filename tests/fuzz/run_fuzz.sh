#!/usr/bin/env bash
# Builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and fuzzes the library for a fixed time.
# Fails on any finding (crash, sanitizer report, hang, fault of the hostile
# host); the input that shows it lands in build-fuzz/findings/.
#
#   tests/fuzz/run_fuzz.sh [SECONDS [WORKERS]]
#
# By default 120 s, on one worker per processor this process may use.
#
# New inputs go to build-fuzz/corpus, never into the seed corpus in
# tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-120}"
workers="${2:-$(bash scripts/processors.sh)}"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTARVESK_SANITIZE=address,undefined,fuzzer-no-link \
  -DCMAKE_C_FLAGS=-fno-sanitize-recover=all -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all \
  -DTARVESK_BUILD_HOST=OFF -DTARVESK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$workers" --target tarvesk_fuzz >/dev/null

mkdir -p build-fuzz/corpus build-fuzz/findings
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/tests/tarvesk_fuzz build-fuzz/corpus tests/fuzz/corpus \
  -fork="$workers" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 \
  -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0 \
  -max_len=416 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1
