#!/usr/bin/env bash
# Installs what is missing, builds what the main job needs (the program and
# the task library; the tests and benchmarks are built by scripts/test.sh),
# and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs="$(bash scripts/processors.sh)"
cmake --build build -j"$jobs" --target tarvesk Tarvesk
build/host/tarvesk compare --out tarvesk-plots
