# What `cmake --install` puts where, in four components that are also the
# Debian packages of `make package` (cmake/package.cmake):
#   qrx      the program, its man page, its shell completion
#   runtime  the shared library libquarrix.so.<major>
#   dev      the public headers, the link libquarrix.so, the CMake package
#            through which other projects find_package(quarrix) and link
#            quarrix::quarrix, quarrix.pc for pkg-config, the API reference
#            and the examples
#   sandbox  the local service quarrix-sandbox and its man page
# each with its copyright and changelog. `cmake --install build --component
# dev` installs one of them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The name of each component's Debian package; its documents go to
# share/doc/<package>.
set(QX_PROGRAM_PACKAGE qrx)
set(QX_RUNTIME_PACKAGE libquarrix${PROJECT_VERSION_MAJOR})
set(QX_DEV_PACKAGE libquarrix-dev)
set(QX_SANDBOX_PACKAGE quarrix-sandbox)
set(QX_PACKAGE_CONTACT "Quarrix developers <dev@${QUARRIX_SERVICE_DOMAIN}>")

# The same name inside this build as in an installed package, so that the
# examples (and projects that add this tree as a subdirectory) need not care.
add_library(quarrix::quarrix ALIAS quarrix)

# The public headers need C++20 (concepts, std::span), so their users do
# too; the library itself is built as C++23.
target_compile_features(quarrix INTERFACE cxx_std_20)
# A sanitized build installs a sanitized library, which links only together
# with the sanitizers' run-time.
if(QX_SANITIZE)
  target_link_options(quarrix INTERFACE
    $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
endif()

set(QX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quarrix)

# --- the program ---------------------------------------------------------

install(TARGETS qrx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT qrx)
install(TARGETS quarrix-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sandbox)

# The man pages name the same domain and version as the programs; they are
# installed compressed, as man-db reads them.
configure_file(${PROJECT_SOURCE_DIR}/man/qrx.1.in ${PROJECT_BINARY_DIR}/man/qrx.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/quarrix-sandbox.1.in
  ${PROJECT_BINARY_DIR}/man/quarrix-sandbox.1 @ONLY)
find_program(QX_GZIP gzip REQUIRED)
# The Debian changelog of every package, also compressed.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
set(QX_COMPRESSED ${PROJECT_BINARY_DIR}/man/qrx.1.gz ${PROJECT_BINARY_DIR}/man/quarrix-sandbox.1.gz
  ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${QX_COMPRESSED}
  COMMAND ${QX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/man/qrx.1
  COMMAND ${QX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/man/quarrix-sandbox.1
  COMMAND ${QX_GZIP} -9 -n -k -f ${PROJECT_BINARY_DIR}/doc/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/man/qrx.1 ${PROJECT_BINARY_DIR}/man/quarrix-sandbox.1
    ${PROJECT_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(qx_compressed_docs ALL DEPENDS ${QX_COMPRESSED})
install(FILES ${PROJECT_BINARY_DIR}/man/qrx.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qrx)
install(FILES ${PROJECT_BINARY_DIR}/man/quarrix-sandbox.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sandbox)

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

foreach(component qrx runtime dev sandbox)
  set(package ${QX_PROGRAM_PACKAGE})
  if(component STREQUAL "runtime")
    set(package ${QX_RUNTIME_PACKAGE})
  elseif(component STREQUAL "dev")
    set(package ${QX_DEV_PACKAGE})
  elseif(component STREQUAL "sandbox")
    set(package ${QX_SANDBOX_PACKAGE})
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- the library ---------------------------------------------------------

# libquarrix.so.<major> and libquarrix.so.<version> in the runtime package, not
# executable (as Debian wants shared libraries); the link libquarrix.so that
# a linker looks for in the development package.
install(TARGETS quarrix EXPORT quarrixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quarrix
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
  FILES_MATCHING PATTERN "*.h")

install(EXPORT quarrixTargets NAMESPACE quarrix:: DESTINATION ${QX_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quarrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  INSTALL_DESTINATION ${QX_CMAKE_DIR})
# A new major version may break the interface (and changes the SONAME).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/quarrixConfigVersion.cmake
  DESTINATION ${QX_CMAKE_DIR} COMPONENT dev)

# quarrix.pc: the same library as the CMake package.
set(QX_PC_SANITIZE "")
if(QX_SANITIZE)
  set(QX_PC_SANITIZE " -fsanitize=address,undefined")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/quarrix.pc.in ${PROJECT_BINARY_DIR}/cmake/quarrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/quarrix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The API reference, HTML from the comments of the public headers, and the
# examples, in the development package's documents. Doxygen fails on any
# warning, an undocumented declaration among them. Without Doxygen
# (`scripts/install-deps.sh package` installs it) there is no reference.
set(QX_DEV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${QX_DEV_PACKAGE})
install(FILES ${PROJECT_SOURCE_DIR}/examples/quarrix-files.cpp ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${QX_DEV_DOC_DIR}/examples COMPONENT dev)
find_program(QX_DOXYGEN doxygen)
if(QX_DOXYGEN)
  set(QX_DOXYGEN_OUT ${PROJECT_BINARY_DIR}/doc/api)
  # The reference opens on the README's section on the library.
  set(QX_DOXYGEN_MAINPAGE ${PROJECT_BINARY_DIR}/doc/mainpage.md)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/README.md)
  file(READ ${PROJECT_SOURCE_DIR}/README.md QX_README)
  string(FIND "${QX_README}" "\n## Using the library\n" QX_AT)
  if(QX_AT EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"Using the library\"")
  endif()
  math(EXPR QX_AT "${QX_AT} + 22")
  string(SUBSTRING "${QX_README}" ${QX_AT} -1 QX_LIBRARY_SECTION)
  string(FIND "${QX_LIBRARY_SECTION}" "\n## " QX_END)
  string(SUBSTRING "${QX_LIBRARY_SECTION}" 0 ${QX_END} QX_LIBRARY_SECTION)
  file(WRITE ${QX_DOXYGEN_MAINPAGE}.new "# The quarrix library\n${QX_LIBRARY_SECTION}\n")
  configure_file(${QX_DOXYGEN_MAINPAGE}.new ${QX_DOXYGEN_MAINPAGE} COPYONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/doc/Doxyfile @ONLY)
  file(GLOB QX_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/quarrix/*.h)
  add_custom_command(OUTPUT ${QX_DOXYGEN_OUT}/html/index.html
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${QX_DOXYGEN_OUT}
    COMMAND ${QX_DOXYGEN} ${PROJECT_BINARY_DIR}/doc/Doxyfile
    DEPENDS ${QX_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/doc/Doxyfile ${QX_DOXYGEN_MAINPAGE}
      ${CMAKE_CURRENT_LIST_DIR}/namespaces.dox
    COMMENT "Writing the API reference"
    VERBATIM)
  add_custom_target(qx_api_docs ALL DEPENDS ${QX_DOXYGEN_OUT}/html/index.html)
  install(DIRECTORY ${QX_DOXYGEN_OUT}/html DESTINATION ${QX_DEV_DOC_DIR} COMPONENT dev)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

if(QX_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(tests/package)
endif()
