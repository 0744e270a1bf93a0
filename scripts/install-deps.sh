#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests, the demo and the
# benchmarks need. Idempotent: when everything is present it does nothing;
# otherwise it runs `apt-get update` once and installs only what is missing.
#
#   scripts/install-deps.sh            the build, the tests, the demo
#   scripts/install-deps.sh fuzz       also clang 16 and its libFuzzer runtime
#   scripts/install-deps.sh valgrind   also valgrind
#   scripts/install-deps.sh package    also what `make package` and its checks need
#   scripts/install-deps.sh bench      also what `make bench` compares with
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config
  libcurl4-openssl-dev ca-certificates
  libssl-dev openssl
  liburiparser-dev
  libboost-json1.81-dev
  zlib1g-dev libisal-dev
  # io_uring, through which a batch's files are flushed together
  liburing-dev
  libgtest-dev
  clang
  curl unzip
  # an HTTP/2 server for the tests (started by them, on loopback)
  nginx
  # strace, for the test of the order of writes, flushes and names
  strace
)

for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    valgrind) packages+=(valgrind) ;;
    # dpkg-shlibdeps (and the `file` it runs) for the .deb files, lintian to
    # check them, groff for the man pages, zsh and fish to read their
    # completion scripts, Doxygen for the API reference (and Python to read
    # its XML for the test of the exported declarations), abidw and abidiff
    # for the library's interface
    package) packages+=(dpkg-dev file groff-base man-db lintian zsh fish doxygen python3 abigail-tools) ;;
    # the whole-archive download and unzip it races against, their timing
    bench) packages+=(curl unzip bc time hyperfine) ;;
    *) echo "install-deps: unknown group '$group' (known: fuzz, valgrind, package, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
