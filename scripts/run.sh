#!/usr/bin/env bash
# Builds nolt-engine and runs it headless; it prints the port a headset connects to
# ("nolt-engine headless: port N") and logs to standard error. It starts with one standard
# test-pattern display. Extra arguments go to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target nolt-engine
exec build/engine/nolt-engine --headless --test-displays standard "$@"
