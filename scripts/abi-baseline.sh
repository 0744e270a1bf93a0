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
#   scripts/abi-baseline.sh BUILD     a tree with tests, e.g. build (make test's plain tree)
#
# The library must carry full debugging information, as the trees with tests
# build it (the test trees' modules are compiled with -g).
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
library=$(readlink -f "$library")

# The interface: the types of the public headers alone, without the places
# they are declared at (a moved line is no change of interface) or the paths
# of this tree.
mkdir -p abi
baseline=abi/libquarrix.so.$major.abi
abidw --type-id-style hash --no-corpus-path --no-comp-dir-path --no-show-locs --headers-dir include/quarrix \
  --drop-private-types --out-file "$baseline" "$library"
grep -q '<class-decl name=.Client' "$baseline" || {
  echo "$baseline holds no types: does $library carry full debugging information (-g)?" >&2
  exit 1
}

# The symbols file: what the library exports, each with the version that
# brought it (dpkg-gensymbols keeps the versions of the symbols already
# listed and gives new ones this version).
symbols=cmake/debian/runtime/symbols
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/debian" "$scratch/root"
printf 'Source: quarrix\n\nPackage: libquarrix%s\nArchitecture: any\n' "$major" >"$scratch/debian/control"
cp "$library" "$scratch/root/"
old=()
[[ -f $symbols ]] && old=(-I"$(readlink -f "$symbols")")
(cd "$scratch" && dpkg-gensymbols -q -plibquarrix"$major" -v"$version" -Proot "${old[@]}" \
  -e"root/$(basename "$library")" -O"$scratch/symbols") || true
# Each line as dpkg writes it, without the architecture it was made on.
grep -v '^#' "$scratch/symbols" >"$symbols"
echo "$baseline: $(grep -c '<elf-symbol ' "$baseline") symbols; $symbols: $(($(wc -l <"$symbols") - 1)) symbols"
