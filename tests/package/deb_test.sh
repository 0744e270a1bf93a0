#!/usr/bin/env bash
# Makes the two Debian packages of a built tree with CPack, from the same
# install rules and package settings as `make package`, and checks them:
# lintian reports no error and no warning, each package holds what it should
# and nothing of the other, and the dependencies are declared. Skipped (77)
# where the Debian tools are missing (`scripts/install-deps.sh package`
# installs them).
#
#   deb_test.sh TREE OUT_DIR     TREE: a built tree configured to install under /usr
set -uo pipefail
export LC_ALL=C

tree=$1
build=$2

for tool in lintian dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found: the packages are not checked"
    exit 77
  fi
done

rm -rf "$build"
mkdir -p "$build"
(cd "$build" && cpack -G DEB --config "$tree/CPackConfig.cmake" -B "$build") >"$build.log" 2>&1 || {
  cat "$build.log"
  exit 1
}
program=$(ls "$build"/qrx_*.deb)
dev=$(ls "$build"/libquarrix-dev_*.deb)

failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

if ! lintian --fail-on error,warning "$program" "$dev"; then
  fail "lintian reports errors or warnings"
fi

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$program" >"$build/program.list"
contents "$dev" >"$build/dev.list"

# package | a path it must hold (a regular expression)
while IFS='|' read -r package path; do
  if ! grep -Eqx "$path" "$build/$package.list"; then
    fail "$package: no $path"
  fi
done <<'LIST'
program|/usr/bin/qrx
program|/usr/share/man/man1/qrx\.1\.gz
program|/usr/share/bash-completion/completions/qrx
program|/usr/share/zsh/vendor-completions/_qrx
program|/usr/share/fish/vendor_completions\.d/qrx\.fish
program|/usr/share/doc/qrx/copyright
program|/usr/share/doc/qrx/changelog\.gz
dev|/usr/lib/[^/]+/libquarrix\.a
dev|/usr/include/quarrix/client\.h
dev|/usr/lib/[^/]+/cmake/quarrix/quarrixConfig\.cmake
dev|/usr/lib/[^/]+/pkgconfig/quarrix\.pc
dev|/usr/share/doc/libquarrix-dev/copyright
dev|/usr/share/doc/libquarrix-dev/changelog\.gz
LIST
if grep -E '^/usr/(include|lib)/' "$build/program.list"; then
  fail "the program package holds development files"
fi
# One library: the modules it is made of are not installed apart.
if grep -E '^/usr/lib/.*\.a$' "$build/dev.list" | grep -v '/libquarrix\.a$'; then
  fail "the development package holds other libraries than libquarrix.a"
fi
if grep -E '^/usr/(bin|share/man)/' "$build/dev.list"; then
  fail "the development package holds the program"
fi

# The changelog's latest entry is the version packaged.
version=$(dpkg-deb -f "$program" Version)
latest=$(dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/share/doc/qrx/changelog.gz | gzip -dc | head -1)
if [[ $latest != "qrx ($version) "* ]]; then
  fail "the changelog's latest entry is not $version: $latest"
fi

# package | a dependency it must declare
while IFS='|' read -r package dependency; do
  deb=$program
  [[ $package == dev ]] && deb=$dev
  if ! dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *$dependency"; then
    fail "$package: does not depend on $dependency ($(dpkg-deb -f "$deb" Depends))"
  fi
done <<'LIST'
program|libcurl4
program|liburiparser1
program|libboost-json1\.81\.0
program|libc6
program|libisal2
dev|libboost-json1\.81-dev
dev|liburiparser-dev
dev|zlib1g-dev
dev|libisal-dev
dev|libcurl4
LIST

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "packages: $(basename "$program") $(basename "$dev"): lintian clean"
