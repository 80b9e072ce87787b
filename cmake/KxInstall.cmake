# Install rules: the shared library, the public headers of inc/ (into include/KX_SHM0011), the
# kxshm tool with its manual page kxshm(1), a CMake package (KX_SHM0011Config.cmake with the imported target
# KX_SHM0011::KX_SHM0011) and a pkg-config file KX_SHM0011.pc, all in GNUInstallDirs places.
# Both package files are relocatable: they locate the prefix from where they are installed, so
# `cmake --install BUILD --prefix ANYWHERE` gives a usable package.
include(CMakePackageConfigHelpers)

set(KX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KX_SHM0011)

install(TARGETS KX_SHM0011 EXPORT KX_SHM0011Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB KX_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/inc/*.h)
install(FILES ${KX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KX_SHM0011)
if(TARGET kxshm)
  install(TARGETS kxshm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/tools/kxshm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT KX_SHM0011Targets NAMESPACE KX_SHM0011:: DESTINATION ${KX_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/KX_SHM0011Config.cmake.in [[
@PACKAGE_INIT@
# KX_SHM0011::KX_SHM0011: the query library; include "KX_SHM0011.h" and link the target.
include("${CMAKE_CURRENT_LIST_DIR}/KX_SHM0011Targets.cmake")
check_required_components(KX_SHM0011)
]])
configure_package_config_file(${PROJECT_BINARY_DIR}/KX_SHM0011Config.cmake.in
  ${PROJECT_BINARY_DIR}/KX_SHM0011Config.cmake INSTALL_DESTINATION ${KX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KX_SHM0011ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KX_SHM0011Config.cmake ${PROJECT_BINARY_DIR}/KX_SHM0011ConfigVersion.cmake
  DESTINATION ${KX_CMAKE_DIR})

# The .pc file finds the prefix relative to its own directory (pkg-config's ${pcfiledir}).
file(RELATIVE_PATH KX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KX_PC_TO_PREFIX "${KX_PC_TO_PREFIX}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/KX_SHM0011.pc @ONLY CONTENT [[
prefix=${pcfiledir}/@KX_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: KX_SHM0011
Description: Query library for fixed-width tables published in System V shared memory
Version: @PROJECT_VERSION@
Cflags: -I${includedir}/KX_SHM0011
Libs: -L${libdir} -lKX_SHM0011
]])
install(FILES ${PROJECT_BINARY_DIR}/KX_SHM0011.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
