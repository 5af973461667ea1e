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
  libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev libxtst-dev
  libqrencode-dev
  libcurl4-openssl-dev libsodium-dev libzip-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography python3-zeroconf python3-nacl
  ffmpeg openssl zbar-tools xvfb xauth iproute2 minisign
)
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
