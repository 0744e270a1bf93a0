#!/usr/bin/env bash
# Builds the Debian package of qrx and the library in a tree of its own
# (Release, no tests) and prints the path of the .deb.
#
#   scripts/package.sh [BUILD_DIR]      default: build-package
#
# The package is installed under /usr; its run-time dependencies are read off
# the program by dpkg-shlibdeps. Install it with `apt install ./qrx_*.deb`, or
# `dpkg -i` where the libraries are already present.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh package

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DQX_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
# Only what the package holds; the sandbox and the fuzz targets stay unbuilt.
cmake --build "$build" -j "$jobs" --target qrx quarrix

rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
  cat "$build/cpack.log" >&2
  exit 1
}

deb=$(ls "$build"/*.deb)
echo "package: $(dpkg-deb -f "$deb" Package Version Architecture | paste -sd' ')"
echo "package: Depends: $(dpkg-deb -f "$deb" Depends)"
realpath "$deb"
