#!/usr/bin/env bash
# Installs what the Windows cross builds and their tests under wine need
# (after what scripts/setup.sh installs), and prepares a wine prefix for
# each build folder given. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386 googletest libcli11-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-windows: installing ${missing[*]}" >&2
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "setup-windows: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # wine32 comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo[@]}" dpkg --add-architecture i386
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A wine prefix takes several seconds to make: once per build folder, not
# once per test.
for build in "$@"; do
  if [ ! -f "$build/wine/system.reg" ]; then
    mkdir -p "$build"
    WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all wineboot --init >/dev/null 2>&1
    WINEPREFIX="$PWD/$build/wine" wineserver --wait
  fi
done
