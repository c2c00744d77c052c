#!/usr/bin/env bash
# Installs what the Windows cross builds (clang in Microsoft mode for what
# speaks the hosts' ABI, mingw-w64 for the rest) and their tests under wine need
# (after what scripts/setup.sh installs), and prepares a wine prefix for
# each build folder given. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  clang-14 lld-14 llvm-14 wine wine64 wine32:i386 googletest libcli11-dev
)
# wine32 comes from the i386 architecture.
source scripts/install-missing.sh
install_missing setup-windows i386 -- "${packages[@]}"

# A wine prefix takes several seconds to make: once per build folder, not
# once per test.
for build in "$@"; do
  if [ ! -f "$build/wine/system.reg" ]; then
    mkdir -p "$build"
    WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all wineboot --init >/dev/null 2>&1
    WINEPREFIX="$PWD/$build/wine" wineserver --wait
  fi
done
