#!/usr/bin/env bash
# Installs every Debian 12 package that building and testing nolt needs, by name.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev clang-format-14
  # libraries
  nlohmann-json3-dev libfmt-dev libssl-dev
  libavcodec-dev libavutil-dev libswscale-dev libx264-dev libx265-dev libva-dev
  libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev libxi-dev libxtst-dev
  libqrencode-dev
  # desktop program
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libbrotli-dev
  libcurl4-openssl-dev libsodium-dev libzip-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-zeroconf python3-nacl
  ffmpeg openssl zbar-tools xvfb xauth iproute2 minisign x11-xserver-utils libxcursor1
  dbus at-spi2-core python3-gi gir1.2-glib-2.0 gir1.2-atspi-2.0
  # page tests: Debian's Chromium driven from node; a Japanese face for the Japanese pages
  nodejs chromium fonts-noto-cjk
)
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
# A nodejs build that ships its own npm conflicts with Debian's npm package.
if ! command -v npm >/dev/null; then
  $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
# The page tests' one npm package (playwright-core, pinned in package-lock.json); it drives the
# Chromium above and never downloads a browser of its own.
(cd "$(dirname "$0")/../desktop/tests/page" &&
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
