# The Debian packages of `make package` (scripts/package.sh), for Debian 12,
# one for each install component (cmake/install.cmake), named as Debian
# names them:
#   qrx              the program, Section utils
#   libquarrix<major> the shared library, Section libs
#   libquarrix-dev   what building against it needs, Section libdevel
#   quarrix-sandbox  the local service for tests, Section devel
# They are built from a tree configured with CMAKE_INSTALL_PREFIX=/usr, so
# the library lands in the multiarch directory where find_package and
# pkg-config look.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL qrx runtime dev sandbox)
set(CPACK_PACKAGE_NAME qrx)
set(CPACK_PACKAGE_VENDOR "Quarrix")
set(CPACK_PACKAGE_CONTACT "${QX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of a description is its synopsis; the other lines are
# indented by CPack.
set(CPACK_DEBIAN_QRX_PACKAGE_NAME ${QX_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_QRX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QRX_DESCRIPTION
  "3D models of buildings and terrain from the ${QUARRIX_SERVICE_DOMAIN} service
qrx asks the Quarrix service for 3D models (STL by default) of an area
named by a bounding box, a centre point or an address, and copies the
result files out of the job's remote ZIP archive through HTTP range
requests, without downloading the whole archive.
.
The package includes the manual page and completion for bash, zsh and
fish.")
# The run-time libraries are read off the program by dpkg-shlibdeps
# (liburiparser1, libboost-json1.81.0, zlib1g, libstdc++6, libc6); libcurl
# is loaded when the first request is made, so dpkg-shlibdeps cannot see it.
# The program holds the library's objects itself (see program/qrx).
set(CPACK_DEBIAN_QRX_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QRX_PACKAGE_DEPENDS "libcurl4 (>= 7.83)")

# The shared library, with its shlibs file (programs linked with it depend
# on this version or a later one of the same major version), its symbols
# file (each exported symbol with the version that brought it, written by
# scripts/abi-baseline.sh) and dpkg's ldconfig trigger. Its dependencies are written here, not read by
# dpkg-shlibdeps: CPack would then add scripts that call ldconfig, which
# Debian no longer wants; the package test compares them with what
# dpkg-shlibdeps reads off the library.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QX_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "client library for the ${QUARRIX_SERVICE_DOMAIN} 3D export service
quarrix is a C++ library for the Quarrix service: it creates export
jobs, waits for them and copies files out of a job's remote ZIP archive
through HTTP range requests.
.
This package holds the shared library.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libboost-json1.81.0 (>= 1.81.0), libc6 (>= 2.34), \
libgcc-s1 (>= 3.0), libisal2 (>= 2.19.0), libstdc++6 (>= 11), liburing2 (>= 2.1), liburiparser1 (>= 0.9.0), \
zlib1g (>= 1:1.1.4), libcurl4 (>= 7.83)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/runtime/shlibs.in
  ${PROJECT_BINARY_DIR}/debian/runtime/shlibs @ONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/runtime/triggers
  ${PROJECT_BINARY_DIR}/debian/runtime/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/runtime/symbols)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QX_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "client library for the ${QUARRIX_SERVICE_DOMAIN} 3D export service (development files)
quarrix is a C++ library for the Quarrix service: it creates export
jobs, waits for them and copies files out of a job's remote ZIP archive
through HTTP range requests.
.
This package holds the headers (C++20), the link to the shared library,
the CMake package (find_package(quarrix), target quarrix::quarrix),
quarrix.pc for pkg-config, the API reference and the examples.")
# The library of exactly this version: the headers describe it.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${QX_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_SANDBOX_PACKAGE_NAME ${QX_SANDBOX_PACKAGE})
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SANDBOX_DESCRIPTION
  "local stand-in for the ${QUARRIX_SERVICE_DOMAIN} 3D export service, for tests
quarrix-sandbox serves the Quarrix export API on loopback: it creates
jobs whose archives hold real STL models, serves them with HTTP range
requests, and can be told to misbehave (failed jobs, broken or stalled
connections, changed archives, error replies), so that the tests of
programs built with the quarrix library, or around qrx, need no network.
It prints its base URL on its first line.")
set(CPACK_DEBIAN_SANDBOX_PACKAGE_SHLIBDEPS ON)

include(CPack)
