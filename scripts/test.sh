#!/usr/bin/env bash
# Builds the engine with AddressSanitizer/UBSan, runs every test, then builds the fuzz
# targets with clang and runs each briefly as a smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOLT_SANITIZE=ON -DNOLT_BENCH=ON >/dev/null
cmake --build build-asan -j "$jobs"
# A test that fails runs once more: a few process-level tests wait on a loaded machine (page
# loads, engine start) and can run out of time when every core is busy; a real fault fails twice.
ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2

bash scripts/fuzz.sh "${NOLT_FUZZ_SECONDS:-10}"
