#!/usr/bin/env bash
# Reads the dynamic symbol table of the shared library: it is named
# libquarrix.so.<major> after the major version of quarrix/version.h, and it
# exports the public API of namespace quarrix (functions, shared error
# values, the type information and virtual tables of its classes) and
# nothing else: nothing of the modules' own namespaces, the standard
# library's templates or the libraries it is built on.
#
#   symbols_test.sh LIBRARY INCLUDE_DIR
set -uo pipefail
export LC_ALL=C

library=$1
include=$2
header=$include/quarrix/version.h
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

major=$(sed -n 's/^#define QUARRIX_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[[ $soname == "libquarrix.so.$major" ]] || fail "SONAME is '$soname', not libquarrix.so.$major"

symbols=$(nm -D --defined-only "$library" | cut -d' ' -f3- | c++filt)
[[ -n $symbols ]] || fail "no dynamic symbols in $library"

public='^((typeinfo|typeinfo name|vtable) for |(non-)?virtual thunk to )?quarrix::'
outside=$(grep -Ev "$public" <<<"$symbols")
[[ -z $outside ]] || fail "exported outside namespace quarrix:"$'\n'"$outside"
# The modules' own namespaces, and anything named after one (the standard
# library's templates over internal types included).
internal=$(grep -E '(quarrix::(base|json|local|zip|testing|detail|expected_internal)::|\(anonymous namespace\)|(^|[^:])\b(cli|qrx|sandbox)::)' <<<"$symbols")
[[ -z $internal ]] || fail "internal symbols exported:"$'\n'"$internal"

# Every shared error value and every function of the headers' namespaces
# (a definition that sees only an internal declaration would stay hidden).
for name in $(sed -n 's/^QUARRIX_EXPORT extern const Error \([A-Za-z]*\);.*/\1/p' "$include"/quarrix/*.h); do
  grep -qE "^quarrix::([a-z]+::)?$name\$" <<<"$symbols" || fail "not exported: $name"
done
for name in $(grep -h '^\(\[\[nodiscard\]\] \)\?QUARRIX_EXPORT [^(]* \**\([A-Za-z]*\)(' "$include"/quarrix/*.h |
    sed 's/(.*//; s/.*[ *]//'); do
  grep -qE "^quarrix::([a-z]+::)?$name(\[abi:[a-z0-9]+\])?\(" <<<"$symbols" || fail "not exported: $name()"
done

# A few of what users need, as a check that the test reads the right table.
for wanted in 'quarrix::Version()' 'quarrix::ErrCanceled' 'vtable for quarrix::ExportJob' \
    'quarrix::rangehttp::ErrContentHasChanged'; do
  grep -qF "$wanted" <<<"$symbols" || fail "not exported: $wanted"
done
grep -q '^quarrix::NewClient(' <<<"$symbols" || fail "not exported: quarrix::NewClient"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "$soname: $(wc -l <<<"$symbols") symbols, all of the public API"
