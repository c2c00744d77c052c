# 32-bit Windows in Microsoft's ABI (see clang-msvc-common.cmake). As for the
# mingw build: a processor with integer SSE and no SSE2 outside the SSE2 and
# AVX2 kernel sources (clang's default i686 has not even MMX). clang has no
# -mfpmath=387 beside SSE; scripts/check-win32-isa.sh allows SSE's own
# instructions.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VARKEL_MSVC_ARCH i686)
set(VARKEL_MINGW_TRIPLE i686-w64-mingw32)
set(VARKEL_MSVC_ARCH_FLAGS "-D_X86_=1 -march=pentium3 -mtune=generic")
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc-common.cmake)
