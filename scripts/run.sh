#!/usr/bin/env bash
# Builds and runs nolt. Where a display is reachable ($DISPLAY set and answering), it starts the
# desktop program noltbox ("Kivo"), which runs the engine beside it and shows its page; where
# none is, it runs the engine headless: it prints the port a headset connects to
# ("nolt-engine headless: port N"), logs to standard error and starts with one standard
# test-pattern display. Extra arguments go to the program started.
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

if display_reachable; then
  cmake --build build -j "$(nproc)" --target noltbox nolt-engine
  exec build/bin/noltbox "$@"
fi
cmake --build build -j "$(nproc)" --target nolt-engine
exec build/bin/nolt-engine --headless --test-displays standard "$@"
