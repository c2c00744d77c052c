# What both Microsoft-mode toolchains share: Debian's clang and lld build the
# parts that must speak the hosts' own C++ ABI (the module, the host layer
# beside varkel.exe, the Microsoft-ABI test host). VARKEL_MSVC_ARCH names the
# processor, VARKEL_MINGW_TRIPLE the mingw-w64 target of the same one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${VARKEL_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${VARKEL_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_ASM_COMPILER clang-14)
set(CMAKE_ASM_COMPILER_TARGET ${VARKEL_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(VARKEL_DLLTOOL llvm-dlltool-14)
set(VARKEL_MSVC ON)

# No Microsoft SDK or runtime here, so nothing is linked but our own small
# runtime (msvc/) and the system DLLs, through import libraries made from
# .def files. No test program can link before those exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_MSVC_RUNTIME_LIBRARY "")
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")

# Declarations only: mingw-w64's C headers (they declare msvcrt's functions)
# and libstdc++'s header-only templates; neither is linked. Both take their
# GCC path, which needs __GNUC__ and __declspec as GCC spells it; clang's own
# headers come before mingw-w64's. __STRICT_ANSI__ keeps libstdc++ from
# taking __int128 for a standard integer type.
execute_process(COMMAND ${VARKEL_MINGW_TRIPLE}-g++-posix -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${gcc_include}/c++")
  message(FATAL_ERROR "no libstdc++ headers of ${VARKEL_MINGW_TRIPLE}-g++-posix")
endif()
set(flags "-fgnuc-version=12 \"-D__declspec(x)=__attribute__((x))\" -D__STRICT_ANSI__ ${VARKEL_MSVC_ARCH_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${flags} -idirafter /usr/${VARKEL_MINGW_TRIPLE}/include")
set(CMAKE_CXX_FLAGS_INIT "${flags} -fexceptions -fcxx-exceptions -fno-threadsafe-statics -isystem ${gcc_include}/c++ -isystem ${gcc_include}/c++/${VARKEL_MINGW_TRIPLE} -idirafter /usr/${VARKEL_MINGW_TRIPLE}/include")
# The llvm-rc of Debian finds winver.h among mingw-w64's headers.
set(CMAKE_RC_FLAGS_INIT "-I /usr/${VARKEL_MINGW_TRIPLE}/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
