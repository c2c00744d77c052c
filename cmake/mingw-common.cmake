# What both mingw-w64 toolchains share; VARKEL_MINGW_TRIPLE names the target.
set(CMAKE_C_COMPILER ${VARKEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARKEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARKEL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VARKEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# The GCC runtime of varkel.exe and the test programs, in libgcc's and
# libstdc++'s DLLs beside them. (The module and VarkelHost.dll, which raise
# and catch the interface's exceptions, are built in Microsoft's ABI and use
# none of it.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-shared-libgcc")
