#!/usr/bin/env bash
# Builds and runs nolt. Where a display is reachable ($DISPLAY set and answering), it starts the
# desktop program noltbox ("Kivo"), which runs the engine beside it and shows its page, and the
# virtual display driver stand-in, so headsets can add virtual displays (RandR monitors); the
# stand-in stops when noltbox ends. Where none is, it runs the engine headless: it prints the
# port a headset connects to ("nolt-engine headless: port N"), logs to standard error and
# starts with one standard test-pattern display. Extra arguments go to the program started.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# A display is reachable when $DISPLAY names a local X server whose socket exists, or another host.
display_reachable() {
  local display=${DISPLAY:-}
  [ -n "$display" ] || return 1
  if [[ "$display" == :* ]]; then
    local number=${display#:}
    [ -S "/tmp/.X11-unix/X${number%%.*}" ]
  fi
}

standin_pid=
stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
}

# Starts the stand-in and waits (up to 5 s) for its "listening" line; without it, the program
# runs on and reports the driver as not installed.
start_standin() {
  local ready
  ready=$(mktemp)
  build/engine/nolt-vdd-standin >"$ready" &
  standin_pid=$!
  for _ in $(seq 50); do
    if [ -s "$ready" ] || ! kill -0 "$standin_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if grep -q '^nolt-vdd-standin: listening on ' "$ready"; then
    echo "virtual display driver stand-in running (pid $standin_pid)" >&2
  else
    echo "virtual display driver stand-in did not start; virtual displays are unavailable" >&2
    wait "$standin_pid" 2>/dev/null || true
    standin_pid=
  fi
  rm -f "$ready"
}

if display_reachable; then
  cmake --build build -j "$(nproc)" --target noltbox nolt-engine nolt-vdd-standin
  start_standin
  trap stop_standin EXIT
  trap 'exit 130' INT TERM
  build/bin/noltbox "$@"
  exit
fi
cmake --build build -j "$(nproc)" --target nolt-engine
exec build/bin/nolt-engine --headless --test-displays standard "$@"
