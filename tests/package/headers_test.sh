#!/usr/bin/env bash
# Compiles each public header alone, as the first include of a user's file,
# with every compiler given, at C++20 with -Wall -Wextra -Werror; then checks
# that C++17 gets the headers' own message and nothing after it.
#
#   headers_test.sh INCLUDE_DIR COMPILER...
set -euo pipefail
include=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
for cxx in "$@"; do
  for header in "$include"/quarrix/*.h; do
    name=quarrix/$(basename "$header")
    printf '#include <%s>\n#include <%s>\nint main() { return 0; }\n' "$name" "$name" >"$scratch/use.cpp"
    if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$include" "$scratch/use.cpp" \
        2>"$scratch/err"; then
      echo "FAIL: $name with $cxx -std=c++20:"
      cat "$scratch/err"
      failed=1
    fi
  done
  # Every header, at C++17: the one message of the language check, and
  # not one diagnostic more from what follows it.
  for header in "$include"/quarrix/*.h; do
    printf '#include <quarrix/%s>\n' "$(basename "$header")"
  done >"$scratch/old.cpp"
  if "$cxx" -std=c++17 -fsyntax-only -I"$include" "$scratch/old.cpp" 2>"$scratch/err"; then
    echo "FAIL: $cxx -std=c++17 compiled the headers"
    failed=1
  elif ! grep -q 'error: .*the quarrix headers need C++20 or later (-std=c++20)' "$scratch/err" ||
      [[ $(grep -cE '(error|warning|note):' "$scratch/err") != 1 ]]; then
    echo "FAIL: $cxx -std=c++17 said more or other than what the headers need:"
    head -20 "$scratch/err"
    failed=1
  fi
  echo "$cxx: $(ls "$include"/quarrix/*.h | wc -l) headers"
done
exit $failed
