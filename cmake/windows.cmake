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
target_sources(VarkelReduceBy2 PRIVATE ${VARKEL_EXPORTS_DEF} plugin/version.rc)
target_link_options(VarkelReduceBy2 PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)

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
