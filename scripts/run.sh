#!/usr/bin/env bash
# Builds nolt-engine and runs it headless with one test display.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target nolt-engine
exec build/engine/nolt-engine --headless --test-displays standard "$@"
