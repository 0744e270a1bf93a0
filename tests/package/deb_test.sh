#!/usr/bin/env bash
# Makes the Debian packages of a built tree with CPack, from the same
# install rules and package settings as `make package`, and checks them:
# lintian reports no error and no warning, each package holds what it should
# and nothing of the others, the dependencies are declared, and the
# changelog, the packages and quarrix/version.h state one version. Skipped (77)
# where the Debian tools are missing (`scripts/install-deps.sh package`
# installs them).
#
#   deb_test.sh TREE OUT_DIR VERSION_HEADER
#     TREE: a built tree configured to install under /usr
set -uo pipefail
export LC_ALL=C

tree=$1
build=$2
header=$3

for tool in lintian dpkg-deb dpkg-shlibdeps cpack doxygen; do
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
version_part() { sed -n "s/^#define QUARRIX_VERSION_$1 \([0-9]*\)\$/\1/p" "$header"; }
major=$(version_part MAJOR)
header_version=$major.$(version_part MINOR).$(version_part PATCH)
program=$(ls "$build"/qrx_*.deb)
runtime=$(ls "$build"/libquarrix"$major"_*.deb)
dev=$(ls "$build"/libquarrix-dev_*.deb)
sandbox=$(ls "$build"/quarrix-sandbox_*.deb)
debs=("$program" "$runtime" "$dev" "$sandbox")

failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

if ! lintian --fail-on error,warning "${debs[@]}"; then
  fail "lintian reports errors or warnings"
fi

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
contents "$program" >"$build/program.list"
contents "$runtime" >"$build/runtime.list"
contents "$dev" >"$build/dev.list"
contents "$sandbox" >"$build/sandbox.list"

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
runtime|/usr/lib/[^/]+/libquarrix\.so\.[0-9]+\.[0-9]+\.[0-9]+
runtime|/usr/lib/[^/]+/libquarrix\.so\.[0-9]+
runtime|/usr/share/doc/libquarrix[0-9]+/copyright
runtime|/usr/share/doc/libquarrix[0-9]+/changelog\.gz
dev|/usr/lib/[^/]+/libquarrix\.so
dev|/usr/include/quarrix/client\.h
dev|/usr/include/quarrix/version\.h
dev|/usr/lib/[^/]+/cmake/quarrix/quarrixConfig\.cmake
dev|/usr/lib/[^/]+/pkgconfig/quarrix\.pc
dev|/usr/share/doc/libquarrix-dev/copyright
dev|/usr/share/doc/libquarrix-dev/changelog\.gz
dev|/usr/share/doc/libquarrix-dev/examples/quarrix-files\.cpp
dev|/usr/share/doc/libquarrix-dev/html/index\.html
sandbox|/usr/bin/quarrix-sandbox
sandbox|/usr/share/man/man1/quarrix-sandbox\.1\.gz
sandbox|/usr/share/doc/quarrix-sandbox/copyright
sandbox|/usr/share/doc/quarrix-sandbox/changelog\.gz
LIST
if grep -E '^/usr/(include|lib)/' "$build/program.list" "$build/sandbox.list"; then
  fail "a program's package holds development files or libraries"
fi
# One library, shared: no archive, and the modules it is made of are not
# installed apart.
if grep -E '^/usr/lib/.*\.(a|so[.0-9]*)$' "$build/dev.list" "$build/runtime.list" |
    grep -Ev ':/usr/lib/[^/]+/libquarrix\.so[.0-9]*$'; then
  fail "the library's packages hold other libraries than libquarrix.so"
fi
if grep -E '^/usr/(bin|share/man|include)/' "$build/dev.list" "$build/runtime.list" | grep -v ':/usr/include/'; then
  fail "a library package holds a program"
fi
if grep -E '^/usr/include/|\.so$' "$build/runtime.list"; then
  fail "the runtime package holds development files"
fi
# The SONAME names the package.
soname=$(dpkg-deb --fsys-tarfile "$runtime" | tar -t | grep -E '/libquarrix\.so\.[0-9]+$' | sed 's|.*/||')
if [[ $soname != "libquarrix.so.$major" ]]; then
  fail "$(basename "$runtime") holds '$soname', not libquarrix.so.$major"
fi
if ! dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs | grep -qx "libquarrix $major libquarrix$major (>= $header_version)"; then
  fail "$(basename "$runtime"): no shlibs line for libquarrix $major"
fi

# The runtime package's dependencies, written by hand, name every package
# that dpkg-shlibdeps reads off the library.
scratch=$build/shlibdeps
mkdir -p "$scratch/debian" "$scratch/root"
printf 'Source: x\n\nPackage: x\nArchitecture: any\n' >"$scratch/debian/control"
dpkg-deb -x "$runtime" "$scratch/root"

# The symbols file lists exactly what the library exports: a symbol gone,
# or one added without being recorded (scripts/abi-baseline.sh), fails.
printf 'Source: x\n\nPackage: libquarrix%s\nArchitecture: any\n' "$major" >"$scratch/debian/control"
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./symbols >"$scratch/symbols" ||
  fail "$(basename "$runtime") has no symbols file"
if ! symbols_report=$(cd "$scratch" && dpkg-gensymbols -c4 -plibquarrix"$major" -v"$header_version" -Proot \
    -I"$scratch/symbols" -e"$(cd "$scratch" && ls root/usr/lib/*/libquarrix.so.*.*.*)" -O/dev/null 2>&1); then
  fail "the symbols file of $(basename "$runtime") is not what the library exports:"$'\n'"$symbols_report"
fi
printf 'Source: x\n\nPackage: x\nArchitecture: any\n' >"$scratch/debian/control"
needed=$(cd "$scratch" && dpkg-shlibdeps -O root/usr/lib/*/libquarrix.so.*.*.* 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p' | tr ',' '\n' | awk '{print $1}')
[[ -n $needed ]] || fail "dpkg-shlibdeps read nothing off the library"
for package in $needed; do
  dpkg-deb -f "$runtime" Depends | tr ',' '\n' | grep -q "^ *$package " ||
    fail "$(basename "$runtime") does not depend on $package, which the library needs"
done

# The changelog's latest entry, every package and the header state one
# version.
latest=$(dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/share/doc/qrx/changelog.gz | gzip -dc | head -1)
if [[ $latest != "qrx ($header_version) "* ]]; then
  fail "the changelog's latest entry is not $header_version of quarrix/version.h: $latest"
fi
for deb in "${debs[@]}"; do
  version=$(dpkg-deb -f "$deb" Version)
  [[ $version == "$header_version" ]] || fail "$(basename "$deb") is version $version, the header $header_version"
done

# package | a dependency it must declare
while IFS='|' read -r package dependency; do
  deb=${!package}
  if ! dpkg-deb -f "$deb" Depends | tr ',' '\n' | grep -q "^ *$dependency"; then
    fail "$package: does not depend on $dependency ($(dpkg-deb -f "$deb" Depends))"
  fi
done <<'LIST'
program|libcurl4
program|liburiparser1
program|libboost-json1\.81\.0
program|libc6
program|libisal2
runtime|libcurl4
runtime|liburiparser1
runtime|libboost-json1\.81\.0
runtime|libisal2
dev|libquarrix[0-9]* (= [0-9.]*)$
sandbox|libssl3
sandbox|libc6
LIST

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
for deb in "${debs[@]}"; do
  echo "package: $(basename "$deb"): $(stat -c %s "$deb") bytes, $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
done
echo "packages: lintian clean"
