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
  dpkg-dev autoconf automake libtool
)
# wine32 comes from the i386 architecture.
source scripts/install-missing.sh
install_missing setup-windows i386 -- "${packages[@]}"

# zimg, which varkel.exe links statically for the field conversion, built
# from Debian's source package with the build's own mingw-w64 into
# <build>/zimg (include/, lib/). Debian's archive is asked for sources
# through a deb-src entry of its own, beside the system's.
zimg_sources() {
  local dir=$1
  [ -n "$(ls "$dir"/zimg-*/configure.ac 2>/dev/null)" ] && return 0
  mkdir -p "$dir"
  if ! (cd "$dir" && apt-get source --download-only zimg) >"$dir/download.log" 2>&1; then
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Debian 12 lists its archive in deb822 form; a system upgraded from an
    # older release may still have the one-line form.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      [ -f /etc/apt/sources.list.d/varkel-sources.sources ] \
        || sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
          | "${sudo[@]}" tee /etc/apt/sources.list.d/varkel-sources.sources >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      [ -f /etc/apt/sources.list.d/varkel-sources.list ] \
        || sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
          | "${sudo[@]}" tee /etc/apt/sources.list.d/varkel-sources.list >/dev/null
    fi
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    (cd "$dir" && apt-get source --download-only zimg) >"$dir/download.log" 2>&1 \
      || { cat "$dir/download.log" >&2; exit 1; }
  fi
  (cd "$dir" && dpkg-source -x --no-check zimg_*.dsc >/dev/null)
}

# The 32-bit build runs on processors without SSE2 (scripts/check-win32-isa.sh):
# SSE's single-precision arithmetic, the dither's, rounds as every other
# build's does, where x87 would carry extra precision.
build_zimg() {
  local build=$1 triple=$2 flags=$3
  local prefix
  prefix=$(realpath -m "$build/zimg")
  [ -f "$prefix/lib/libzimg.a" ] && [ -f "$prefix/COPYING" ] && return 0
  zimg_sources "$build/zimg-src"
  local src
  src=$(ls -d "$build"/zimg-src/zimg-*/ | head -n 1)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } \
     && ./configure -q --host="$triple" --prefix="$prefix" --enable-static --disable-shared --disable-simd \
          CC="$triple-gcc-posix" CXX="$triple-g++-posix" CXXFLAGS="-O2 $flags" >/dev/null \
     && make -s -j "${JOBS:-4}" >/dev/null && make -s install >/dev/null && cp COPYING "$prefix/COPYING") \
    || { echo "setup-windows: building zimg for $triple failed" >&2; exit 1; }
  (cd "$src" && make -s distclean >/dev/null 2>&1 || true)
}

for build in "$@"; do
  case $build in
    *win32*) build_zimg "$build" i686-w64-mingw32 "-msse -mno-sse2 -mfpmath=sse" ;;
    *win64*) build_zimg "$build" x86_64-w64-mingw32 "" ;;
  esac
done

# A wine prefix takes several seconds to make: once per build folder, not
# once per test.
for build in "$@"; do
  if [ ! -f "$build/wine/system.reg" ]; then
    mkdir -p "$build"
    WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all wineboot --init >/dev/null 2>&1
    WINEPREFIX="$PWD/$build/wine" wineserver --wait
  fi
done
