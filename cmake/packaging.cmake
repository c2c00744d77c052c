# What `make install` and the Debian packages (`make package`, CPack's DEB
# generator) install. The Windows zips are put together by
# scripts/package-windows.sh from the build's bin/ folder.

# Installed into /usr, as a package is, the libraries take Debian's
# multiarch folder, where GStreamer looks for plugins of its own accord;
# under any other prefix plain lib/. The choice is made when installing, so
# one build serves `make install PREFIX=...` and the packages alike.
set(VARKEL_LIBDIR_CODE "set(varkel_libdir lib)\n")
if(CMAKE_LIBRARY_ARCHITECTURE)
  string(APPEND VARKEL_LIBDIR_CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")\n"
                                   "  set(varkel_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})\nendif()\n")
  # An installed varkel looks for the module there too (server/module_path.cpp).
  target_compile_definitions(varkel_server PRIVATE VARKEL_MULTIARCH="${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
install(CODE "${VARKEL_LIBDIR_CODE}")

install(TARGETS varkel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS VarkelReduceBy2 LIBRARY DESTINATION "\${varkel_libdir}/varkel")
if(TARGET gstvarkel)
  install(TARGETS gstvarkel LIBRARY DESTINATION "\${varkel_libdir}/gstreamer-1.0")
endif()
install(FILES host/varkel_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varkel)
if(WIN32)
  # For scripts/package-windows.sh: the zip's name, and the compiler's
  # library folders, where the run-time DLLs the programs import are.
  math(EXPR VARKEL_WINDOWS_BITS "8 * ${CMAKE_SIZEOF_VOID_P}")
  list(JOIN CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "\n" VARKEL_RUNTIME_FOLDERS)
  file(WRITE ${CMAKE_BINARY_DIR}/package-windows.txt
       "varkel-${PROJECT_VERSION}-win${VARKEL_WINDOWS_BITS}\n${VARKEL_RUNTIME_FOLDERS}\n")
  return()
endif()

# The documents: README and LICENSE, and what Debian asks of every package,
# a copyright file and a compressed changelog; the man page, compressed.
set(VARKEL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/varkel)
file(READ LICENSE VARKEL_LICENSE)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" VARKEL_LICENSE_TERMS "${VARKEL_LICENSE}")
string(REGEX REPLACE "\n+$" "" VARKEL_LICENSE_TERMS "${VARKEL_LICENSE_TERMS}")
string(REGEX REPLACE "\n\n" "\n.\n" VARKEL_LICENSE_TERMS "${VARKEL_LICENSE_TERMS}")
string(REGEX REPLACE "\n" "\n " VARKEL_LICENSE_TERMS "${VARKEL_LICENSE_TERMS}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" VARKEL_COPYRIGHT "${VARKEL_LICENSE}")
set(VARKEL_COPYRIGHT "${CMAKE_MATCH_1}")
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Varkel\n\nFiles: *\nCopyright: ${VARKEL_COPYRIGHT}\nLicense: Expat\n ${VARKEL_LICENSE_TERMS}\n")
configure_file(doc/varkel.1 ${CMAKE_BINARY_DIR}/doc/varkel.1 @ONLY)
configure_file(doc/changelog ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)

find_program(VARKEL_GZIP gzip REQUIRED)
set(VARKEL_GZIPPED)
foreach(name changelog varkel.1)
  set(text ${CMAKE_BINARY_DIR}/doc/${name})
  # -n: no name or time stamp in the header, so the same text gives the same bytes.
  add_custom_command(OUTPUT ${text}.gz COMMAND ${VARKEL_GZIP} -9nkf ${text} DEPENDS ${text} VERBATIM)
  list(APPEND VARKEL_GZIPPED ${text}.gz)
endforeach()
add_custom_target(varkel_docs ALL DEPENDS ${VARKEL_GZIPPED})

install(FILES README.md LICENSE ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${VARKEL_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/varkel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package. Its dependencies come from the binaries' own needs
# (dpkg-shlibdeps), the GStreamer libraries of the element among them.
set(VARKEL_PACKAGE_MAINTAINER "the Varkel developers <varkel@varkel.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varkel)
set(CPACK_PACKAGE_VENDOR "the Varkel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "field-aware reduction of interlaced video")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Varkel shrinks interlaced YV12 or I420 video by two while keeping the two\n"
       "fields of each frame apart. The package holds a frame-server plugin module\n"
       "with three functions, VarkelReduceBy2, VarkelSelectTopFields and\n"
       "VarkelReduceBy2At60. varkel, a frame server, applies them to y4m video\n"
       "between two ffmpeg commands. The GStreamer element varkelfilter hosts the\n"
       "same module in GStreamer pipelines.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARKEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Installed with DESTDIR under the real prefix, so that the layout above is
# chosen for /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  # CPack would name the build machine's architecture. Without dpkg-dev
  # (scripts/setup-package.sh) the cross build makes no package at all.
  find_program(VARKEL_DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT VARKEL_DPKG_ARCHITECTURE)
    message(STATUS "dpkg-architecture not found (Debian: dpkg-dev): no Debian package from this cross build")
    return()
  endif()
  execute_process(COMMAND ${VARKEL_DPKG_ARCHITECTURE} -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
include(CPack)
