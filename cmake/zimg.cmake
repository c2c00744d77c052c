# zimg, for the field conversion: varkel_zimg. Linux builds take Debian's
# libzimg-dev (the arm64 build its arm64 multiarch package) through
# pkg-config; the Windows builds take the static library
# scripts/setup-windows.sh builds from Debian's source package into
# <build>/zimg, or VARKEL_ZIMG_PREFIX.
if(WIN32)
  set(VARKEL_ZIMG_PREFIX ${CMAKE_BINARY_DIR}/zimg CACHE PATH "Where zimg's include/ and lib/libzimg.a are")
  find_path(VARKEL_ZIMG_INCLUDE zimg.h PATHS ${VARKEL_ZIMG_PREFIX}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(VARKEL_ZIMG_LIBRARY NAMES libzimg.a PATHS ${VARKEL_ZIMG_PREFIX}/lib NO_DEFAULT_PATH
               NO_CMAKE_FIND_ROOT_PATH)
  if(NOT VARKEL_ZIMG_INCLUDE OR NOT VARKEL_ZIMG_LIBRARY)
    message(FATAL_ERROR "zimg not found in ${VARKEL_ZIMG_PREFIX}: run scripts/setup-windows.sh ${CMAKE_BINARY_DIR}")
  endif()
  add_library(varkel_zimg INTERFACE)
  target_include_directories(varkel_zimg INTERFACE ${VARKEL_ZIMG_INCLUDE})
  target_link_libraries(varkel_zimg INTERFACE ${VARKEL_ZIMG_LIBRARY})
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VARKEL_ZIMG_PC REQUIRED IMPORTED_TARGET zimg)
  add_library(varkel_zimg INTERFACE)
  target_link_libraries(varkel_zimg INTERFACE PkgConfig::VARKEL_ZIMG_PC)
endif()
