#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so that an engine it
# starts (which advertises itself over mDNS unless told otherwise) reaches no real network.
# Without root, or without unshare, the command runs as it is.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
