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
install(CODE "${VARKEL_LIBDIR_CODE}" ALL_COMPONENTS)

# Components, one Debian package each, split as Debian splits such
# software: the tool and the module it loads (varkel), the GStreamer element
# (gstreamer1.0-varkel), the host interface header and a pkg-config file
# (varkel-dev), and the VapourSynth plugin where it is built
# (vapoursynth-varkel, whose target installs itself as component
# vapoursynth), and the AviSynth+ C plugin (avisynth-varkel, component
# avisynth, likewise).
install(TARGETS varkel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
if(NOT WIN32)  # on Windows the Microsoft-mode build makes it (cmake/windows.cmake)
  install(TARGETS VarkelReduceBy2 LIBRARY DESTINATION "\${varkel_libdir}/varkel" COMPONENT tool)
endif()
if(TARGET gstvarkel)
  install(TARGETS gstvarkel LIBRARY DESTINATION "\${varkel_libdir}/gstreamer-1.0" COMPONENT gstreamer)
endif()
install(FILES host/varkel_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varkel COMPONENT dev)
if(WIN32)
  # For scripts/package-windows.sh: the zip's name, and the compiler's
  # library folders, where the run-time DLLs the programs import are.
  math(EXPR VARKEL_WINDOWS_BITS "8 * ${CMAKE_SIZEOF_VOID_P}")
  list(JOIN CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES "\n" VARKEL_RUNTIME_FOLDERS)
  file(WRITE ${CMAKE_BINARY_DIR}/package-windows.txt
       "varkel-${PROJECT_VERSION}-win${VARKEL_WINDOWS_BITS}\n${VARKEL_RUNTIME_FOLDERS}\n")
  return()
endif()

# Who builds the packages maintains them, as Debian's own tools (dch,
# dh_make) take it: DEBFULLNAME and DEBEMAIL (or EMAIL), else git's
# user.name and user.email; a builder with no identity of its own (a CI
# machine's fresh clone) names the author of the commit it builds. Only
# without any of them does the field fall back to a name with an address
# that says there is none.
set(varkel_maintainer_name "$ENV{DEBFULLNAME}")
set(varkel_maintainer_mail "$ENV{DEBEMAIL}")
if(varkel_maintainer_mail STREQUAL "")
  set(varkel_maintainer_mail "$ENV{EMAIL}")
endif()
find_program(VARKEL_GIT git)
if(VARKEL_GIT)
  foreach(field name mail)
    if(varkel_maintainer_${field} STREQUAL "")
      set(key user.${field})
      if(field STREQUAL "mail")
        set(key user.email)
      endif()
      execute_process(COMMAND ${VARKEL_GIT} config ${key} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                      OUTPUT_VARIABLE varkel_maintainer_${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endforeach()
  if(varkel_maintainer_mail STREQUAL "")
    execute_process(COMMAND ${VARKEL_GIT} log -1 --format=%an WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE varkel_maintainer_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${VARKEL_GIT} log -1 --format=%ae WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE varkel_maintainer_mail OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(varkel_maintainer_mail MATCHES "^(.*[^ ]) *<([^>]+)>$")  # DEBEMAIL may carry the name
  set(varkel_maintainer_name "${CMAKE_MATCH_1}")
  set(varkel_maintainer_mail "${CMAKE_MATCH_2}")
endif()
if(varkel_maintainer_name STREQUAL "")
  set(varkel_maintainer_name "the Varkel developers")
endif()
if(varkel_maintainer_mail STREQUAL "")
  set(varkel_maintainer_mail "varkel@varkel.invalid")
endif()
set(VARKEL_PACKAGE_MAINTAINER ""
    CACHE STRING "Maintainer field of the Debian packages (empty: DEBFULLNAME and DEBEMAIL, else git's user)")
set(VARKEL_MAINTAINER "${VARKEL_PACKAGE_MAINTAINER}")
if(VARKEL_MAINTAINER STREQUAL "" OR VARKEL_MAINTAINER STREQUAL "the Varkel developers <varkel@varkel.invalid>")
  set(VARKEL_MAINTAINER "${varkel_maintainer_name} <${varkel_maintainer_mail}>")
endif()

# The documents: README and LICENSE, and what Debian asks of every package,
# a copyright file and a compressed changelog; the man page, compressed. The
# man page and the changelog carry the version and the maintainer.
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
configure_file(doc/varkel.1.in ${CMAKE_BINARY_DIR}/doc/varkel.1 @ONLY)
configure_file(doc/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)

find_program(VARKEL_GZIP gzip REQUIRED)
set(VARKEL_GZIPPED)
foreach(name changelog varkel.1)
  set(text ${CMAKE_BINARY_DIR}/doc/${name})
  # -n: no name or time stamp in the header, so the same text gives the same bytes.
  add_custom_command(OUTPUT ${text}.gz COMMAND ${VARKEL_GZIP} -9nkf ${text} DEPENDS ${text} VERBATIM)
  list(APPEND VARKEL_GZIPPED ${text}.gz)
endforeach()
add_custom_target(varkel_docs ALL DEPENDS ${VARKEL_GZIPPED})

# The pkg-config file: where the header is, and where the tool's module is
# installed, for hosts that load it too. Written when installing, since the
# library folder follows the prefix.
install(CODE "set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
set(includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(moduledir \"\${varkel_libdir}/varkel\")
set(module_suffix \"${CMAKE_SHARED_MODULE_SUFFIX}\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
configure_file(\"${CMAKE_SOURCE_DIR}/doc/varkel.pc.in\" \"${CMAKE_BINARY_DIR}/doc/varkel.pc\" @ONLY)
file(INSTALL \"${CMAKE_BINARY_DIR}/doc/varkel.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${varkel_libdir}/pkgconfig\")"
        COMPONENT dev)

# The packages, from the components there are once every folder is
# configured (the VapourSynth plugin's among them).
function(varkel_debian_packages)
  set(VARKEL_PACKAGES tool varkel dev varkel-dev)
  if(TARGET gstvarkel)
    list(APPEND VARKEL_PACKAGES gstreamer gstreamer1.0-varkel)
  endif()
  if(TARGET varkel_vapoursynth)
    list(APPEND VARKEL_PACKAGES vapoursynth vapoursynth-varkel)
  endif()
  if(TARGET varkel_avisynth)
    list(APPEND VARKEL_PACKAGES avisynth avisynth-varkel)
  endif()
  # Every package has its own document folder with Debian's two files; the
  # tool's has README and LICENSE too.
  set(VARKEL_COMPONENTS)
  while(VARKEL_PACKAGES)
    list(POP_FRONT VARKEL_PACKAGES component package)
    list(APPEND VARKEL_COMPONENTS ${component})
    install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
  endwhile()
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/varkel COMPONENT tool)
  install(FILES ${CMAKE_BINARY_DIR}/doc/varkel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

  # The Debian packages. Their dependencies come from the binaries' own needs
  # (dpkg-shlibdeps), the GStreamer libraries of the element among them;
  # the element also loads the tool's module.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${VARKEL_COMPONENTS})
  set(CPACK_PACKAGE_NAME varkel)
  set(CPACK_PACKAGE_VENDOR "the Varkel developers")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARKEL_MAINTAINER}")
  set(VARKEL_ABOUT
      "Varkel shrinks interlaced YV12 or I420 video by two while keeping the two\n"
      "fields of each frame apart, with a frame-server plugin module of three\n"
      "functions, VarkelReduceBy2, VarkelSelectTopFields and VarkelReduceBy2At60.")
  string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
         "field-aware reduction of interlaced video\n" ${VARKEL_ABOUT} "\n"
         "This package holds the module and varkel, a frame server that applies\n"
         "its functions to y4m video between two ffmpeg commands.")
  string(CONCAT CPACK_COMPONENT_GSTREAMER_DESCRIPTION
         "field-aware reduction of interlaced video for GStreamer\n" ${VARKEL_ABOUT} "\n"
         "This package holds the GStreamer element varkelfilter, which hosts the\n"
         "module of the varkel package in GStreamer pipelines and converts other\n"
         "planar YUV and grey input field by field, as varkel does.")
  string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
         "field-aware reduction of interlaced video (host interface)\n" ${VARKEL_ABOUT} "\n"
         "This package holds the interface header of the module's hosts and a\n"
         "pkg-config file that also names where the varkel package puts the module.")
  string(CONCAT CPACK_COMPONENT_AVISYNTH_DESCRIPTION
         "field-aware reduction of interlaced video for AviSynth+\n" ${VARKEL_ABOUT} "\n"
         "This package holds the AviSynth+ C plugin with the same functions, in\n"
         "the folder AviSynth+ autoloads, carrying every frame property over.")
  string(CONCAT CPACK_COMPONENT_VAPOURSYNTH_DESCRIPTION
         "field-aware reduction of interlaced video for VapourSynth\n" ${VARKEL_ABOUT} "\n"
         "This package holds the VapourSynth plugin with the same functions.")
  # Each package's synopsis is the first line of its own description:
  # CPack puts a project-wide summary before every description unless the
  # summary is its own default, which it leaves out.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS ffmpeg)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "varkel (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  # The pkg-config file names the module the tool's package installs.
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS varkel)
  set(CPACK_DEBIAN_VAPOURSYNTH_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_AVISYNTH_PACKAGE_SECTION video)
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
    if(VARKEL_GST_SYSROOT)
      # Libraries found there take their dependency from the shlibs and
      # symbols files in the sysroot's DEBIAN folder (scripts/setup-arm64.sh).
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VARKEL_GST_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
                                                      ${VARKEL_GST_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE})
    endif()
  endif()
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL varkel_debian_packages)
