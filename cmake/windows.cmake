# Windows: the module's export table and version record, and the GCC runtime
# DLLs beside the executables (the toolchain files link against them).
enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VARKEL_EXPORTS_DEF ${CMAKE_SOURCE_DIR}/plugin/exports-win32.def)
  set(VARKEL_GCC_RUNTIME libgcc_s_dw2-1.dll)
else()
  set(VARKEL_EXPORTS_DEF ${CMAKE_SOURCE_DIR}/plugin/exports-win64.def)
  set(VARKEL_GCC_RUNTIME libgcc_s_seh-1.dll)
endif()
# The record has four numbers; the project's version gives three or four.
math(EXPR VARKEL_RC_TWEAK "0${PROJECT_VERSION_TWEAK}")
set(VARKEL_RC_VERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${VARKEL_RC_TWEAK})
string(REPLACE "," ", " VARKEL_RC_VERSION_TEXT "${VARKEL_RC_VERSION}")
configure_file(plugin/version.rc.in version.rc @ONLY)
target_sources(VarkelReduceBy2 PRIVATE ${VARKEL_EXPORTS_DEF} ${CMAKE_BINARY_DIR}/version.rc)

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
