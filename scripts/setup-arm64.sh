#!/usr/bin/env bash
# Installs what the AArch64 cross build and its emulated test run need on a
# Debian 12 machine, beside what scripts/setup.sh installs: the cross
# compiler, qemu-user, googletest's sources (built for the target by the
# cross build) and the arm64 multiarch libraries, with the C library whose
# loader qemu runs the programs with.
set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

packages=(
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest
  libc6:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libbenchmark-dev:arm64
  libswscale-dev:arm64 libavutil-dev:arm64 libzimg-dev:arm64
)

source "$(dirname "${BASH_SOURCE[0]}")/install-missing.sh"
install_missing setup-arm64 arm64 -- "${packages[@]}"
