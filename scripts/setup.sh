#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# where they are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkgconf make
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libpng-dev
  ffmpeg libswscale-dev libavutil-dev libzimg-dev
  clang libclang-rt-14-dev binutils
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-libav
)

source "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing setup -- "${packages[@]}"
