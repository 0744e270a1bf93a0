#!/usr/bin/env bash
# Records the interface of the built library as the one every later build is
# held to: abi/libquarrix.so.<major>.abi, which the test library_abi compares
# each build with (abidiff), and the symbols file of the runtime package,
# cmake/debian/runtime/symbols, which the package test checks (dpkg-gensymbols
# -c4). Run it deliberately, and commit what it writes:
#   - after adding to the interface (a function, a class, a shared value):
#     the new symbols are recorded with the version of quarrix/version.h,
#     those already listed keep theirs;
#   - when a new major version (a new SONAME) starts a new baseline.
# Never to make a break pass: a break needs a new major version.
#
#   scripts/abi-baseline.sh BUILD     make test's plain tree: build
#
# The tree must be a unity build with tests, not sanitized, like make test's
# plain tree: its modules carry full debugging information (-g), and the
# test compares unity builds alone.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/abi-baseline.sh BUILD}
header=include/quarrix/version.h
part() { sed -n "s/^#define QUARRIX_VERSION_$1 \([0-9]*\)\$/\1/p" "$header"; }
major=$(part MAJOR)
version=$major.$(part MINOR).$(part PATCH)
library=$build/libquarrix.so.$major
[[ -e $library ]] || { echo "no $library: build the target quarrix in $build first" >&2; exit 1; }
# The test compares unity builds only (tests/package/CMakeLists.txt says why).
grep -Eq '^CMAKE_UNITY_BUILD:[A-Z]+=(ON|1|TRUE)$' "$build/CMakeCache.txt" ||
  { echo "$build is not a unity build: use the plain tree of make test (build)" >&2; exit 1; }
library=$(readlink -f "$library")

# The interface: every type that the exported functions and values reach,
# without the places they are declared at (a moved line is no change of
# interface) or the paths of this tree. (abidw's filter of the public
# headers is not used: without the places, abidiff would then take every
# type for a private one and report no change of any.)
mkdir -p abi
baseline=abi/libquarrix.so.$major.abi
abidw --type-id-style hash --no-corpus-path --no-comp-dir-path --no-show-locs \
  --out-file "$baseline" "$library"
grep -q '<class-decl name=.Client' "$baseline" || {
  echo "$baseline holds no types: does $library carry full debugging information (-g)?" >&2
  exit 1
}

# The symbols file: exactly what the library exports, each symbol with the
# version that brought it: the version it already has in the file, else
# that of quarrix/version.h.
symbols=cmake/debian/runtime/symbols
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/debian" "$scratch/root"
printf 'Source: quarrix\n\nPackage: libquarrix%s\nArchitecture: any\n' "$major" >"$scratch/debian/control"
cp "$library" "$scratch/root/"
(cd "$scratch" && dpkg-gensymbols -q -plibquarrix"$major" -v"$version" -Proot \
  -e"root/$(basename "$library")" -O"$scratch/symbols")
touch "$symbols"
awk 'FNR == NR { if ($1 ~ /@/) known[$1] = $2; next }
     /^#/ { next }
     $1 in known { print " " $1 " " known[$1]; next }
     { print }' "$symbols" "$scratch/symbols" >"$scratch/merged"
mv "$scratch/merged" "$symbols"
echo "wrote $baseline, and $symbols with $(grep -c '@' "$symbols") symbols"
