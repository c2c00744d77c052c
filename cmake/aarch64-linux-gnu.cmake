# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64
# multiarch libraries (/usr/lib/aarch64-linux-gnu). Programs built here run
# on this machine through qemu-user: CMake prefixes the emulator to every
# test it runs, and the tests prefix it to the programs they start.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's own pkg-config files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# VARKEL_GST_SYSROOT: arm64 development packages unpacked, not installed
# (GStreamer's, by scripts/setup-arm64.sh), their .pc files pointing into it;
# CMakeLists.txt has the linker find the libraries the linked ones load
# there as well. Passed on to try_compile, which reads this file again in the same process
# and would otherwise set the environment above without it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARKEL_GST_SYSROOT)
if(VARKEL_GST_SYSROOT)
  set(ENV{PKG_CONFIG_LIBDIR} ${VARKEL_GST_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:$ENV{PKG_CONFIG_LIBDIR})
endif()

# No -L /usr/aarch64-linux-gnu: the libraries we link come from the arm64
# multiarch packages, which bring their own C library and its loader
# (/lib/ld-linux-aarch64.so.1). With the cross compiler's sysroot as prefix
# qemu would pair that sysroot's loader with the multiarch libc.so.6, two
# builds of glibc that must not be mixed (the first thread a program
# starts never runs).
find_program(VARKEL_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARKEL_QEMU_AARCH64})
