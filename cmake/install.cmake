# What `cmake --install` puts where, in two components that are also the two
# Debian packages of `make package` (cmake/package.cmake):
#   qrx  the program, its man page, its shell completion, copyright and
#        changelog
#   dev  the client library, the public headers, the CMake package through
#        which other projects find_package(quarrix) and link
#        quarrix::quarrix, and quarrix.pc for pkg-config
# `cmake --install build --component dev` installs one of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The name of each component's Debian package; its documents go to
# share/doc/<package>.
set(QX_PROGRAM_PACKAGE qrx)
set(QX_DEV_PACKAGE libquarrix-dev)
set(QX_PACKAGE_CONTACT "Quarrix developers <dev@${QUARRIX_SERVICE_DOMAIN}>")

# The same name inside this build as in an installed package, so that the
# examples (and projects that add this tree as a subdirectory) need not care.
add_library(quarrix::quarrix ALIAS quarrix)

# The public headers need C++20 (concepts, std::span), so their users do
# too; the library itself is built as C++23.
target_compile_features(quarrix INTERFACE cxx_std_20)
# A sanitized build installs sanitized archives, which link only together
# with the sanitizers' run-time.
if(QX_SANITIZE)
  target_link_options(quarrix INTERFACE
    $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarrix)

# --- the program ---------------------------------------------------------

install(TARGETS qrx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qrx)

# The man page names the same domain and version as the program; it is
# installed compressed, as man-db reads it.
configure_file(${PROJECT_SOURCE_DIR}/man/qrx.1.in ${PROJECT_BINARY_DIR}/man/qrx.1 @ONLY)
find_program(QX_GZIP gzip REQUIRED)
# The Debian changelog of both packages, also compressed.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
set(QX_COMPRESSED ${PROJECT_BINARY_DIR}/man/qrx.1.gz ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${QX_COMPRESSED}
  COMMAND ${QX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/man/qrx.1
  COMMAND ${QX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/man/qrx.1 ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(qx_compressed_docs ALL DEPENDS ${QX_COMPRESSED})
install(FILES ${PROJECT_BINARY_DIR}/man/qrx.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qrx)

# Where each shell looks for the completion of a command it has not seen.
install(FILES ${QX_COMPLETION_DIR}/qrx
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT qrx)
install(FILES ${QX_COMPLETION_DIR}/_qrx
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT qrx)
install(FILES ${QX_COMPLETION_DIR}/qrx.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT qrx)

# The copyright file in Debian's machine-readable form, with the licence
# text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QX_LICENSE)
string(REGEX REPLACE "^.*\n(Permission is hereby)" "\\1" QX_LICENSE_TEXT "${QX_LICENSE}")
string(REGEX REPLACE "\n+$" "" QX_LICENSE_TEXT "${QX_LICENSE_TEXT}")
string(REPLACE "\n\n" "\n.\n" QX_LICENSE_TEXT "${QX_LICENSE_TEXT}")
string(REPLACE "\n" "\n " QX_LICENSE_TEXT " ${QX_LICENSE_TEXT}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" QX_COPYRIGHT_LINE "${QX_LICENSE}")
set(QX_COPYRIGHT ${CMAKE_MATCH_1})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

foreach(component qrx dev)
  if(component STREQUAL "qrx")
    set(package ${QX_PROGRAM_PACKAGE})
  else()
    set(package ${QX_DEV_PACKAGE})
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- the library ---------------------------------------------------------

install(TARGETS quarrix EXPORT quarrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quarrix
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

install(EXPORT quarrixTargets NAMESPACE quarrix:: DESTINATION ${QX_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quarrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  INSTALL_DESTINATION ${QX_CMAKE_DIR})
# Before 1.0 a new minor version may break the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR} COMPONENT dev)

# quarrix.pc: the same libraries as the CMake package.
set(QX_PC_SANITIZE "")
if(QX_SANITIZE)
  set(QX_PC_SANITIZE " -fsanitize=address,undefined")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarrix.pc.in ${PROJECT_BINARY_DIR}/cmake/quarrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/quarrix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

if(QX_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(tests/package)
endif()
