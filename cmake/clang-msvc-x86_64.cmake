# 64-bit Windows in Microsoft's ABI (see clang-msvc-common.cmake).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VARKEL_MSVC_ARCH x86_64)
set(VARKEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(VARKEL_MSVC_ARCH_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/clang-msvc-common.cmake)
