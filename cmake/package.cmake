# The Debian package of `make package` (scripts/package.sh): qrx, its man
# page and the library, for Debian 12. It is built from a tree configured
# with CMAKE_INSTALL_PREFIX=/usr, so the library lands in the multiarch
# directory where find_package looks.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrx)
set(CPACK_PACKAGE_VENDOR "Quarrix")
set(CPACK_PACKAGE_CONTACT "Quarrix developers <dev@${QUARRIX_SERVICE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "3D models of buildings and terrain from the ${QUARRIX_SERVICE_DOMAIN} service")
set(CPACK_PACKAGE_DESCRIPTION
  "qrx asks the Quarrix service for 3D models (STL by default) of an area\n\
named by a bounding box, a centre point or an address, and copies the result\n\
files out of the job's remote ZIP archive through HTTP range requests.\n\
The package also holds the static client library, its headers and its CMake\n\
package (find_package(quarrix), target quarrix::quarrix).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries are read off the program by dpkg-shlibdeps
# (liburiparser1, libboost-json1.81.0, zlib1g, libstdc++6, libc6); libcurl
# is loaded when the first request is made, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.83)")
# Building against the library needs the headers of what it is built on.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "libcurl4-openssl-dev | libcurl-dev, liburiparser-dev, libboost-json1.81-dev, zlib1g-dev")

include(CPack)
