#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the unit tests of the threaded areas (connections,
# send queues, pairing, streams). Usage: bash scripts/tsan.sh [ctest label regex]
set -euo pipefail
cd "$(dirname "$0")/.."
labels=${1:-channel}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNOLT_TSAN=ON -DNOLT_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -L "$labels" -E '^e2e\.'
