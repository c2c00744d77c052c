#!/usr/bin/env bash
# Installs what the AArch64 cross build and its emulated test run need on a
# Debian 12 machine, beside what scripts/setup.sh installs: the cross
# compiler, qemu-user, googletest's sources (built for the target by the
# cross build) and the arm64 multiarch libraries, with the C library whose
# loader qemu runs the programs with. Safe to run again: it installs
# nothing twice.
set -euo pipefail

bash "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

packages=(
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user googletest
  libc6:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libbenchmark-dev:arm64
  libswscale-dev:arm64 libavutil-dev:arm64 libzimg-dev:arm64
)

has_arm64=1
dpkg --print-foreign-architectures | grep -qx arm64 || has_arm64=0
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ $has_arm64 -eq 1 ] && [ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup-arm64: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $has_arm64 -eq 0 ]; then
  echo "setup-arm64: adding the arm64 architecture" >&2
  "${sudo[@]}" dpkg --add-architecture arm64
fi
echo "setup-arm64: installing ${missing[*]}" >&2
# Waits for another install that holds the package lock.
apt=("${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
