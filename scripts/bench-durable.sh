#!/usr/bin/env bash
# Case (c') of scripts/bench.sh over several rounds: extractions of the
# 66,000 small entries by one or more builds of bench_extract, alternated
# with `unzip` + `sync -f` of a local copy, each on a clean file system and
# just after another program wrote 2 GB it has not flushed; prints every run,
# then the medians and their ratios to the peer's.
#
#   scripts/bench-durable.sh BUILD ROUNDS DIR [EXTRACT...]
#
# BUILD has the local service (and bench_extract, the default EXTRACT); the
# files go below DIR, which is emptied after each round. On ext4 without a
# journal, inodes freed less than a minute ago are skipped when new ones are
# allocated, which slows whichever run comes right after a removal: there
# each round then waits 61 s (QX_ROUND_PAUSE seconds) before the next.
# QX_DURABLE_MODES: "clean dirty" unless set.
set -euo pipefail

build=$1 rounds=$2 dir=$3
shift 3
tools=("$@")
[ ${#tools[@]} -gt 0 ] || tools=("$build/bench/bench_extract")
tools+=(peer)
modes=${QX_DURABLE_MODES:-clean dirty}
pause=${QX_ROUND_PAUSE:-61}
zip=${BENCH_DATA:-$build/bench-data}/small.zip
[ -f "$zip" ] || "$build/bench/bench_make_archive" "$(dirname "$zip")" small

. scripts/local-service.sh
. scripts/durable-peer.sh
start_local_service "$build"
id=$(register "$zip")
mkdir -p "$dir"
results="$work/results"
: >"$results"

median() {
  sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

run=0
for round in $(seq "$rounds"); do
  for mode in $modes; do
    for i in "${!tools[@]}"; do
      settle_dirty "$dir" "$mode"
      run=$((run + 1))
      out="$dir/out-$run"
      if [ "${tools[$i]}" = peer ]; then
        secs=$(unzip_and_sync "$zip" "$out")
      else
        secs=$("${tools[$i]}" "$base" "$token" "$id" "$out" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
      fi
      printf 'round %d %-5s %-50s seconds=%.3f\n' "$round" "$mode" "${tools[$i]}" "$secs"
      echo "$mode $i $secs" >>"$results"
    done
  done
  rm -rf "$dir"/out-* "$dir/dirty"
  sync
  # A journalled ext4 shows its journal in /proc/fs/jbd2 (DEVICE-8).
  dev=$(basename "$(findmnt -n -o SOURCE -T "$dir")")
  if [ "$round" != "$rounds" ] && [ "$(stat -f -c %T "$dir")" = ext2/ext3 ] && [ ! -e "/proc/fs/jbd2/$dev-8" ]; then
    sleep "$pause"
  fi
done

echo "== medians of $rounds rounds"
for mode in $modes; do
  peer=$(awk -v m="$mode" -v i=$((${#tools[@]} - 1)) '$1 == m && $2 == i { print $3 }' "$results" | median)
  for i in "${!tools[@]}"; do
    med=$(awk -v m="$mode" -v i="$i" '$1 == m && $2 == i { print $3 }' "$results" | median)
    printf '%-5s %-50s median %.3f  %.2fx\n' "$mode" "${tools[$i]}" "$med" "$(echo "scale=4; $med / $peer" | bc)"
  done
done
