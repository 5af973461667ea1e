#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNOLT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
shopt -s nullglob
targets=(build-fuzz/engine/*_fuzz build-fuzz/desktop/fuzz/*_fuzz)
for target in "${targets[@]}"; do
  name=$(basename "$target")
  case "$target" in build-fuzz/desktop/*) sources=desktop/fuzz ;; *) sources=engine/fuzz ;; esac
  corpus=$sources/corpus-$name
  mkdir -p "$corpus"
  seeds=$sources/seeds/${name%_fuzz}
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" \
    $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 2
done
echo "fuzz: ${#targets[@]} targets ran without a finding"
