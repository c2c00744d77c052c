# Windows (mingw-w64): the module and the host side of its interface
# (VarkelHost.dll, abi/) come from the Microsoft-mode build
# (cmake/msvc.cmake), which puts them in VARKEL_MSVC_BIN before this build
# starts; here go the GCC runtime DLLs beside the executables (the toolchain
# files link against them).
set(VARKEL_MSVC_BIN ${CMAKE_BINARY_DIR}/bin CACHE PATH "the Microsoft-mode build's images")
set(VARKEL_MSVC_BUILD ${CMAKE_BINARY_DIR}/msvc CACHE PATH "the Microsoft-mode build tree")
add_library(VarkelReduceBy2 MODULE IMPORTED)
set_target_properties(VarkelReduceBy2 PROPERTIES IMPORTED_LOCATION ${VARKEL_MSVC_BIN}/VarkelReduceBy2.dll)
add_library(varkel_abi SHARED IMPORTED)
set_target_properties(varkel_abi PROPERTIES IMPORTED_LOCATION ${VARKEL_MSVC_BIN}/VarkelHost.dll
                      IMPORTED_IMPLIB ${VARKEL_MSVC_BUILD}/VarkelHost.lib
                      INTERFACE_COMPILE_DEFINITIONS VARKEL_ABI_DLL INTERFACE_LINK_LIBRARIES varkel_host)
install(FILES ${VARKEL_MSVC_BIN}/VarkelReduceBy2.dll ${VARKEL_MSVC_BIN}/VarkelHost.dll
        DESTINATION ${CMAKE_INSTALL_BINDIR})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VARKEL_GCC_RUNTIME libgcc_s_dw2-1.dll)
else()
  set(VARKEL_GCC_RUNTIME libgcc_s_seh-1.dll)
endif()

foreach(dll ${VARKEL_GCC_RUNTIME} libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the compiler has no ${dll}")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_BINARY_DIR}/bin)
  install(FILES ${path} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The tests run under wine, in a prefix of their own inside the build tree.
set(VARKEL_EMULATOR_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all")

# CLI11 is header-only: the build machine's headers of it, without the rest
# of /usr/include, which holds the build machine's C library.
set(VARKEL_CLI11_SHIM ${CMAKE_BINARY_DIR}/cli11)
file(MAKE_DIRECTORY ${VARKEL_CLI11_SHIM}/include)
if(NOT EXISTS ${VARKEL_CLI11_SHIM}/include/CLI)
  file(CREATE_LINK /usr/include/CLI ${VARKEL_CLI11_SHIM}/include/CLI SYMBOLIC)
endif()
file(WRITE ${VARKEL_CLI11_SHIM}/CLI11Config.cmake
     "add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
     "set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VARKEL_CLI11_SHIM}/include)\n")
set(CLI11_DIR ${VARKEL_CLI11_SHIM} CACHE PATH "CLI11 for the cross build" FORCE)
