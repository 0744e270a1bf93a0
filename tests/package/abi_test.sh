#!/usr/bin/env bash
# Compares the built library with the interface recorded for its SONAME
# (abi/libquarrix.so.<major>.abi, written by scripts/abi-baseline.sh): an
# incompatible change (abidiff's bit 8: a function or shared value gone, a
# changed layout, signature or virtual table) fails, unless the SONAME has
# moved on from the newest baseline's, which is what a new major version
# does. Additions pass, with a reminder to record them.
#
#   abi_test.sh LIBRARY BASELINE_DIR
set -uo pipefail
export LC_ALL=C

library=$1
baselines=$2

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
baseline=$baselines/$soname.abi
if [[ ! -f $baseline ]]; then
  # A new major version: held to nothing yet, but it must have moved on
  # from the newest baseline there is.
  newest=$(ls "$baselines"/libquarrix.so.*.abi 2>/dev/null | sort -V | tail -1)
  [[ -n $newest ]] || { echo "no baseline in $baselines"; exit 1; }
  baseline=$newest
fi
base_soname=$(sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$baseline" | head -1)

# The state behind the public classes' pointers is private (see the file).
suppressions=()
[[ -f $baselines/private-types.suppr ]] && suppressions=(--suppressions "$baselines/private-types.suppr")
report=$(abidiff --no-show-locs "${suppressions[@]}" "$baseline" "$library" 2>&1)
status=$?
echo "$report"
if ((status & 3)); then
  echo "abidiff failed ($status): no comparison"
  exit 1
fi
# abidiff sets bit 8 only for what it calls incompatible (a symbol gone);
# a harmful change of a signature or of a type that one reaches (a layout,
# a return type, a virtual table) sets bit 4, as an addition does. The
# summaries tell them apart: anything removed or changed is a break.
broken=$status
gone_or_changed=$(grep -E 'changes summary:' <<<"$report" | grep -Eo '[0-9]+ (Removed|Changed)' |
  awk '{n += $1} END {print n + 0}')
((gone_or_changed > 0)) && broken=$((status | 8))
if ((broken & 8)); then
  if [[ $soname != "$base_soname" ]]; then
    echo "incompatible with $base_soname, and the SONAME moved to $soname: record its interface (scripts/abi-baseline.sh)"
    exit 0
  fi
  echo "FAIL: $soname breaks the interface recorded in $(basename "$baseline"); keep it, or make a new major version"
  exit 1
fi
if ((status & 4)); then
  echo "$soname adds to $(basename "$baseline"): record the addition (scripts/abi-baseline.sh BUILD)"
  exit 0
fi
echo "$soname: the interface of $(basename "$baseline"), unchanged"
