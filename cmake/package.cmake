# The Debian packages of `make package` (scripts/package.sh), for Debian 12,
# one for each install component (cmake/install.cmake):
#   qrx             the program, Section utils
#   libquarrix-dev  the static library and what building against it needs,
#                   Section libdevel
# They are built from a tree configured with CMAKE_INSTALL_PREFIX=/usr, so
# the library lands in the multiarch directory where find_package and
# pkg-config look.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL qrx dev)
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
set(CPACK_DEBIAN_QRX_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_QRX_PACKAGE_DEPENDS "libcurl4 (>= 7.83)")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QX_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "client library for the ${QUARRIX_SERVICE_DOMAIN} 3D export service (development files)
quarrix is a C++23 library for the Quarrix service: it creates export
jobs, waits for them and copies files out of a job's remote ZIP archive
through HTTP range requests.
.
This package holds the static library, its headers, its CMake package
(find_package(quarrix), target quarrix::quarrix) and quarrix.pc for
pkg-config.")
# What the CMake package and quarrix.pc find, and the libcurl that programs
# built with the library load when they first send.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libboost-json1.81-dev, liburiparser-dev, zlib1g-dev, libisal-dev, libcurl4 (>= 7.83)")

include(CPack)
