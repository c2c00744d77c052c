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

# GStreamer's arm64 development files cannot be installed beside the build
# machine's (libgstreamer-plugins-base1.0-dev:arm64 conflicts with :amd64),
# so the element's cross build takes them from a sysroot in each build
# folder given, unpacked from Debian's packages and never installed: the
# headers and .pc files for pkg-config, the libraries for the linker, and
# the packages' shlibs and symbols for dpkg-shlibdeps, which takes the
# sysroot for a package tree through its DEBIAN folder. The list holds
# what the .pc files require, privately too, and what the libraries load.
gst_packages=(
  libglib2.0-dev libglib2.0-0 libgstreamer1.0-dev libgstreamer1.0-0
  libgstreamer-plugins-base1.0-dev libgstreamer-plugins-base1.0-0 liborc-0.4-dev liborc-0.4-0
  libunwind-dev libunwind8 libdw-dev libdw1 libelf-dev libelf1 liblzma-dev liblzma5 libbz2-1.0
  libpcre2-dev libpcre2-8-0 libffi-dev libffi8
)
for build in "$@"; do
  sysroot=$(realpath -m "$build/sysroot")
  stamp=$sysroot/DEBIAN/packages
  [ "$(cat "$stamp" 2>/dev/null)" = "${gst_packages[*]}" ] && continue
  rm -rf "$sysroot" "$build/sysroot-debs"
  mkdir -p "$sysroot/DEBIAN" "$build/sysroot-debs"
  download=(apt-get download "${gst_packages[@]/%/:arm64}")
  if ! (cd "$build/sysroot-debs" && "${download[@]}") >"$build/sysroot-debs/download.log" 2>&1; then
    # Package lists without arm64, or out of date: read them again, once.
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    (cd "$build/sysroot-debs" && "${download[@]}") >"$build/sysroot-debs/download.log" 2>&1 \
      || { cat "$build/sysroot-debs/download.log" >&2; exit 1; }
  fi
  for deb in "$build"/sysroot-debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
    rm -rf "$build/sysroot-debs/control"
    dpkg-deb -e "$deb" "$build/sysroot-debs/control"
    for info in shlibs symbols; do
      [ ! -f "$build/sysroot-debs/control/$info" ] || cat "$build/sysroot-debs/control/$info" >>"$sysroot/DEBIAN/$info"
    done
  done
  # The .pc files name /usr, and so do a few links: here, the sysroot's.
  # (PKG_CONFIG_SYSROOT_DIR would move the build machine's arm64 .pc files
  # into the sysroot as well.)
  sed -i "s|^\([A-Za-z_]*\)=/usr|\1=$sysroot/usr|" "$sysroot"/usr/lib/aarch64-linux-gnu/pkgconfig/*.pc
  find "$sysroot" -type l -lname '/*' -printf '%p\0%l\0' | while IFS= read -r -d '' link && IFS= read -r -d '' target; do
    ln -sfn "$sysroot$target" "$link"
  done
  rm -rf "$build/sysroot-debs"
  printf '%s\n' "${gst_packages[*]}" >"$stamp"
done
