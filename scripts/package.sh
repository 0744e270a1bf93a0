#!/usr/bin/env bash
# Builds the Debian packages of qrx, the library and the local service in a
# tree of their own (Release, no tests) and prints the paths of the .deb files:
#   qrx_<version>_<arch>.deb              the program, its man page, its shell completion
#   libquarrix<major>_<version>_<arch>.deb the shared library libquarrix.so.<major>
#   libquarrix-dev_<version>_<arch>.deb   its headers, the .so link, its CMake package,
#                                         quarrix.pc, the API reference, the examples
#   quarrix-sandbox_<version>_<arch>.deb  the local service for tests, its man page
#
#   scripts/package.sh [BUILD_DIR]      default: build-package
#
# The packages install under /usr; the program's run-time dependencies are
# read off it by dpkg-shlibdeps. Install them with `apt install ./qrx_*.deb`,
# or `dpkg -i` where the libraries are already present.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh package

# Debian's hardening flags, as dpkg-buildflags gives them to a package
# built with hardening=+all; optimisation and debug information stay those
# of the Release build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags=()
for flag in $(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS); do
  case $flag in
    -g | -O*) ;;
    *) cxxflags+=("$flag") ;;
  esac
done

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DQX_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=${cxxflags[*]}" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
# Only what the packages hold; the tests and the fuzz targets stay unbuilt.
cmake --build "$build" -j "$jobs" --target qrx quarrix quarrix-sandbox qrx_completions \
  qx_compressed_docs qx_api_docs

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}

for deb in "$build"/*.deb; do
  echo "package: $(dpkg-deb -f "$deb" Package Version Architecture | paste -sd' ')"
  echo "package: Depends: $(dpkg-deb -f "$deb" Depends)"
done
realpath "$build"/*.deb
