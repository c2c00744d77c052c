# Cross build for 32-bit Windows with Debian's mingw-w64. The -posix
# compilers are the ones whose C++ library has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARKEL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The module's host platform is a processor with integer SSE and no SSE2:
# everything but the SSE2 and AVX2 kernel sources is built for one, with
# floating point on the x87 unit.
set(CMAKE_CXX_FLAGS_INIT "-march=pentium3 -mtune=generic -mfpmath=387")
