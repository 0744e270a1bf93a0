# What `cmake --install` puts where: the qrx program and its man page, the
# client library with its public headers, and the CMake package through which
# other projects find_package(quarrix) and link quarrix::quarrix. The Debian
# package of `make package` is made from the same rules (cmake/package.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The same name inside this build as in an installed package, so that the
# examples (and projects that add this tree as a subdirectory) need not care.
add_library(quarrix::quarrix ALIAS quarrix)

# The public headers need C++23 (std::expected), so their users do too.
target_compile_features(quarrix INTERFACE cxx_std_23)
# A sanitized build installs sanitized archives, which link only together
# with the sanitizers' run-time.
if(QX_SANITIZE)
  target_link_options(quarrix INTERFACE
    $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarrix)

install(TARGETS qrx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(TARGETS quarrix EXPORT quarrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The static libraries quarrix is made of. Consumers reach them only through
# quarrix::quarrix, so they live in a folder of their own rather than beside
# other projects' libraries.
install(TARGETS qx_base qx_http qx_json qx_local qx_rangehttp qx_zip qx_build_settings
  EXPORT quarrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/quarrix)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quarrix
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

install(EXPORT quarrixTargets NAMESPACE quarrix:: DESTINATION ${QX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quarrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  INSTALL_DESTINATION ${QX_CMAKE_DIR})
# Before 1.0 a new minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR})

# The man page names the same domain and version as the program.
configure_file(${PROJECT_SOURCE_DIR}/man/qrx.1.in ${PROJECT_BINARY_DIR}/man/qrx.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/qrx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

if(QX_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(tests/package)
endif()
