# The Microsoft-mode build (cmake/clang-msvc-*.cmake): the module the hosts
# load, in their own C++ ABI, with our small runtime (msvc/) and import
# libraries of the system DLLs only, and the Microsoft-ABI test host.
enable_language(C RC)
set(VARKEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin CACHE PATH "where the Microsoft-mode images go")
set(VARKEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "the wine prefix the tests run in")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VARKEL_BIN_DIR})
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VARKEL_BIN_DIR})

# The system DLLs' import libraries, from our .def files. The .def files
# carry the 32-bit stack decorations; the import names have none, and 64-bit
# symbols neither.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VARKEL_DLLTOOL_MACHINE i386)
  set(VARKEL_NTDLL_DEF ntdll.def)
else()
  set(VARKEL_DLLTOOL_MACHINE i386:x86-64)
  set(VARKEL_NTDLL_DEF ntdll64.def)
endif()
function(varkel_import_library name def)
  set(source ${CMAKE_SOURCE_DIR}/msvc/${def})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${source} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(source ${CMAKE_BINARY_DIR}/importlibs/${def})
    file(WRITE ${source} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/msvc/${def})
  endif()
  set(lib ${CMAKE_BINARY_DIR}/importlibs/${name}.lib)
  add_custom_command(OUTPUT ${lib} COMMAND ${VARKEL_DLLTOOL} -m ${VARKEL_DLLTOOL_MACHINE} -k -d ${source} -l ${lib}
                     DEPENDS ${source} VERBATIM)
  add_custom_target(varkel_${name}_lib DEPENDS ${lib})
  add_library(varkel_import_${name} INTERFACE)
  target_link_libraries(varkel_import_${name} INTERFACE ${lib})
  add_dependencies(varkel_import_${name} varkel_${name}_lib)
endfunction()
varkel_import_library(msvcrt msvcrt.def)
varkel_import_library(ntdll ${VARKEL_NTDLL_DEF})
varkel_import_library(kernel32 kernel32.def)

# Every object of the runtime goes into each image: the load configuration
# is found by name, never referenced.
add_library(varkel_msvc_runtime OBJECT msvc/runtime.cpp $<$<EQUAL:${CMAKE_SIZEOF_VOID_P},4>:msvc/load_config_x86.c>)
target_link_libraries(varkel_msvc_runtime PUBLIC varkel_import_msvcrt varkel_import_ntdll)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The handler table of every image, and no image without one; a symbol
  # table names the functions for scripts/check-win32-isa.sh.
  target_link_options(varkel_msvc_runtime PUBLIC LINKER:/safeseh LINKER:/debug:symtab)
endif()

# The version record has four numbers; the project's version gives three or four.
math(EXPR VARKEL_RC_TWEAK "0${PROJECT_VERSION_TWEAK}")
set(VARKEL_RC_VERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${VARKEL_RC_TWEAK})
string(REPLACE "," ", " VARKEL_RC_VERSION_TEXT "${VARKEL_RC_VERSION}")
configure_file(plugin/version.rc.in version.rc @ONLY)
target_sources(VarkelReduceBy2 PRIVATE ${CMAKE_BINARY_DIR}/version.rc)
set_target_properties(VarkelReduceBy2 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VARKEL_BIN_DIR})
target_link_libraries(VarkelReduceBy2 PRIVATE varkel_msvc_runtime)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The decorated name of the stdcall entry point, as the hosts look it up.
  target_link_options(VarkelReduceBy2 PRIVATE LINKER:/export:_AvisynthPluginInit2@4)
else()
  target_link_options(VarkelReduceBy2 PRIVATE LINKER:/export:AvisynthPluginInit2)
endif()
install(TARGETS VarkelReduceBy2 LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})

# The host side of the interface (abi/), for varkel.exe.
add_subdirectory(abi)

# The Microsoft-ABI test host (tests/msabi/), and the static checks of the
# module, run by make test-windows.
if(VARKEL_BUILD_TESTS)
  enable_language(ASM)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(guard tests/msabi/guard_x86.S)
  else()
    set(guard tests/msabi/guard_x64.S)
  endif()
  add_executable(varkel_msabi_host tests/msabi/host.cpp ${guard})
  target_link_libraries(varkel_msabi_host PRIVATE varkel_msvc_runtime varkel_import_kernel32)
  target_link_options(varkel_msabi_host PRIVATE LINKER:/entry:mainCRTStartup LINKER:/subsystem:console)
  add_dependencies(varkel_msabi_host VarkelReduceBy2)
  enable_testing()
  add_test(NAME varkel_msabi_host COMMAND varkel_msabi_host)
  add_test(NAME varkel_module_checks
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-module.sh "${VARKEL_RC_VERSION_TEXT}"
                   $<TARGET_FILE:VarkelReduceBy2>)
  # Passed only with its closing line, printed when every check held: a
  # 32-bit process whose heap a fault damaged can exit with status 0 under
  # wine before its own fault handler reports anything.
  set_tests_properties(varkel_msabi_host PROPERTIES TIMEOUT 600
                       ENVIRONMENT "WINEPREFIX=${VARKEL_WINEPREFIX};WINEDEBUG=-all"
                       PASS_REGULAR_EXPRESSION "msabi: the module drives as a Microsoft-ABI host expects")
endif()
