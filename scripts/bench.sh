#!/usr/bin/env bash
# Remote extraction on loopback against the local service:
#  (a) requests and bytes the server sent to extract 1 and all 20 entries of
#      a 300 MB archive, against the least possible (tail + directory +
#      wanted entries);
#  (b) wall time and peak memory to extract one 200 MB deflated entry, beside
#      `curl -o` of the whole archive followed by `unzip` of that entry.
set -euo pipefail

build=${1:-build}
data="$build/bench-data"
extract="$build/bench/bench_extract"
scripts/install-deps.sh bench

if [ ! -f "$data/many.zip" ] || [ ! -f "$data/big.zip" ]; then
  mkdir -p "$data"
  "$build/bench/bench_make_archive" "$data"
fi

. scripts/local-service.sh
. scripts/durable-peer.sh
start_local_service "$build"

# extract_case LABEL ZIP ABANDONED [NAME...]: ABANDONED is the number of
# streams the extraction leaves before their end (the first GET, and the
# entries' stream unless it runs to the archive's end).
extract_case() {
  local label=$1 zip=$2 abandoned=$3; shift 3
  local id out line handed delivered plain ranged best
  id=$(register "$zip")
  out="$work/out-$id"
  line=$("$extract" "$base" "$token" "$id" "$out" "$@")
  plain=$(counter "$id" plain_requests)
  ranged=$(counter "$id" range_requests)
  handed=$(counter "$id" body_bytes)
  delivered=$(counter "$id" delivered_bytes)
  best=$(ideal "$zip.list" "$@")
  printf '%-22s %d GET + %d ranged | least %10d | delivered %10d (+%8d, %8d per abandoned stream) | handed to TCP %10d (+%8d) | %s\n' \
    "$label" "$plain" "$ranged" "$best" "$delivered" $((delivered - best)) \
    $(((delivered - best) / abandoned)) "$handed" $((handed - best)) "$line"
  rm -rf "$out"
}

echo "== (a) requests and bytes, 300 MB archive of 20 entries"
extract_case "one entry (part_07)" "$data/many.zip" 2 part_07.stl
extract_case "last entry (part_19)" "$data/many.zip" 1 part_19.stl
extract_case "all 20 entries" "$data/many.zip" 1

echo
echo "== (b) one 200 MB deflated entry: library vs curl + unzip"
extract_case "qrx library" "$data/big.zip" 1 terrain.stl
id=$(register "$data/big.zip")
url="$root/download/$id.zip"
/usr/bin/time -f "%e %M" -o "$work/curl.time" curl -s -o "$work/whole.zip" "$url"
/usr/bin/time -f "%e %M" -o "$work/unzip.time" unzip -q -o "$work/whole.zip" terrain.stl -d "$work/unz"
read -r curl_s curl_kb <"$work/curl.time"
read -r unzip_s unzip_kb <"$work/unzip.time"
printf '%-28s seconds=%.3f (curl %.2f + unzip %.2f)   peak_rss_kb curl=%d unzip=%d   sent %d\n' \
  "curl -o + unzip" "$(echo "$curl_s + $unzip_s" | bc)" "$curl_s" "$unzip_s" "$curl_kb" "$unzip_kb" \
  "$(counter "$id" body_bytes)"

# ---------------------------------------------------------------------------
# Extraction speed: many small files, and a whole export, each beside what a
# user would otherwise run, in the same run.
#  (c) 66,000 entries of a few dozen bytes, all extracted, against `unzip`
#      of a local copy of the same archive, then against `unzip` + `sync -f`
#      (a peer that also has every file on disk when it ends), without and
#      with 2 GB of another program's unflushed data, on the file system of
#      the scratch folder and (c'') on a journalled ext4 (ext4's defaults,
#      as most installations have it) made in a 4 GB file and mounted
#      through a loop device: skipped without root, loop devices or
#      mkfs.ext4;
#  (d) all 6 entries of a 640 MB (unpacked) export, against `curl -o` of the
#      whole archive followed by `unzip`.
# BENCH_DATA names a folder for the archives other than $build/bench-data.

# set_aside DIR: moves an extraction's output out of the way within its file
# system, to be removed by remove_set_aside once the section ends. Removing
# 66,000 files at once would slow the next run: ext4 without a journal
# passes over inodes freed in the last minute when it makes new ones, so
# whichever side ran next would pay for the other's output.
set_aside() {
  local aside
  aside="$(dirname "$1")/set-aside"
  mkdir -p "$aside"
  mv "$1" "$aside/$(basename "$1")-$RANDOM$RANDOM"
}
remove_set_aside() { rm -rf "$1/set-aside"; }

# speed_case LABEL ZIP WITH_CURL: the library's extraction of every entry,
# then the local alternative (unzip alone, or curl + unzip), side by side.
# With QX_BENCH_BEFORE (another build's bench_extract) that build runs first,
# on a job of its own.
speed_case() {
  local label=$1 zip=$2 with_curl=$3 id line secs rss other other_kb tool name
  for tool in ${QX_BENCH_BEFORE:-} "$extract"; do
    name="qrx library"
    [ "$tool" = "$extract" ] || name="qrx library (before)"
    id=$(register "$zip")
    # Each side starts with nothing of the other's left to write back.
    sync
    line=$("$tool" "$base" "$token" "$id" "$work/speed-qrx")
    secs=$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
    rss=$(echo "$line" | sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p')
    printf '%-26s seconds=%.3f peak_rss_kb=%d requests=%d GET + %d ranged\n' "$name" "$secs" "$rss" \
      "$(counter "$id" plain_requests)" "$(counter "$id" range_requests)"
    set_aside "$work/speed-qrx"
    sync
  done
  local copy=$zip curl_s=0
  if [ "$with_curl" = yes ]; then
    copy="$work/whole.zip"
    /usr/bin/time -f "%e %M" -o "$work/curl.time" curl -s -o "$copy" "$root/download/$id.zip"
    read -r curl_s _ <"$work/curl.time"
  fi
  /usr/bin/time -f "%e %M" -o "$work/unzip.time" unzip -q -o "$copy" -d "$work/speed-unzip"
  read -r other other_kb <"$work/unzip.time"
  other=$(echo "$curl_s + $other" | bc)
  printf '%-26s seconds=%.3f peak_rss_kb=%d\n' "$label" "$other" "$other_kb"
  printf '%-26s %.2fx\n' "qrx / ($label)" "$(echo "scale=4; $secs / $other" | bc)"
  set_aside "$work/speed-unzip"
  [ "$copy" = "$zip" ] || rm -f "$copy"
}

# durable_case ZIP DIRTY: the library's extraction of every entry (each file
# flushed before it is named) beside unzip followed by sync -f; with DIRTY
# yes, each starts just after another program wrote 2 GB without flushing
# them, which a flush of the whole file system would wait for.
# The files go below $out (the scratch folder unless set). With
# QX_BENCH_BEFORE that build runs first.
durable_case() {
  local zip=$1 dirty=$2 id line secs other label="" tool name out=${out:-$work} mode=clean
  id=$(register "$zip")
  [ "$dirty" = yes ] && label=", 2 GB dirty" mode=dirty
  for tool in ${QX_BENCH_BEFORE:-} "$extract"; do
    name="qrx library"
    [ "$tool" = "$extract" ] || name="qrx (before)"
    settle_dirty "$out" "$mode"
    line=$("$tool" "$base" "$token" "$id" "$out/speed-qrx")
    secs=$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
    printf '%-26s seconds=%.3f\n' "$name$label" "$secs"
    set_aside "$out/speed-qrx"
  done
  settle_dirty "$out" "$mode"
  other=$(unzip_and_sync "$zip" "$out/speed-unzip")
  printf '%-26s seconds=%.3f\n' "unzip + sync -f$label" "$other"
  printf '%-26s %.2fx\n' "qrx / (unzip + sync -f)" "$(echo "scale=4; $secs / $other" | bc)"
  set_aside "$out/speed-unzip"
  rm -f "$out/dirty"
  sync
}

# Case (c') on a journalled ext4 in a file of the scratch folder, mounted
# through a loop device (direct I/O, so that the loop's flushes reach the
# disk) and removed afterwards, also when the script stops early.
journalled_case() {
  local zip=$1 img="$work/ext4.img" mnt="$work/ext4" loop=""
  if [ "$(id -u)" != 0 ] || [ ! -e /dev/loop-control ] || ! command -v mkfs.ext4 >/dev/null ||
    ! command -v losetup >/dev/null; then
    echo "skipped: needs root, loop devices and mkfs.ext4"
    return
  fi
  unmount_journalled() {
    if [ -n "$loop" ]; then
      # Lazily where something still holds it: the loop device goes once
      # nothing does.
      umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
      losetup -d "$loop" 2>/dev/null || true
      loop=""
    fi
    rm -f "$img"
  }
  trap 'unmount_journalled; stop_local_service' EXIT
  # Written out in full: a sparse file would allocate below every write.
  dd if=/dev/zero of="$img" bs=4M count=1024 conv=fsync status=none
  mkfs.ext4 -q -F -i 8192 "$img"
  mkdir -p "$mnt"
  if ! loop=$(losetup --find --show --direct-io=on "$img" 2>/dev/null) || ! mount "$loop" "$mnt" 2>/dev/null; then
    echo "skipped: no loop device could be set up"
  else
    out="$mnt" durable_case "$zip" no
    out="$mnt" durable_case "$zip" yes
  fi
  unmount_journalled
  trap stop_local_service EXIT
}

speed_section() {
  local sets=()
  data=${BENCH_DATA:-$data}
  mkdir -p "$data"
  [ -f "$data/small.zip" ] || sets+=(small)
  [ -f "$data/six.zip" ] || sets+=(six)
  [ ${#sets[@]} -eq 0 ] || "$build/bench/bench_make_archive" "$data" "${sets[@]}"
  echo
  echo "== (c) 66,000 small entries, all extracted: library vs unzip of a local copy"
  speed_case "unzip (local copy)" "$data/small.zip" no
  echo
  echo "== (c') the same against a durable peer: unzip + sync -f of a local copy,"
  echo "   then both again just after another program wrote 2 GB it has not flushed"
  durable_case "$data/small.zip" no
  durable_case "$data/small.zip" yes
  remove_set_aside "$work"
  echo
  echo "== (c'') the same on a journalled ext4 (4 GB file, loop device)"
  journalled_case "$data/small.zip"
  echo
  echo "== (d) all 6 entries of a 640 MB export: library vs curl + unzip"
  speed_case "curl -o + unzip" "$data/six.zip" yes
  remove_set_aside "$work"
}

speed_section

# ---------------------------------------------------------------------------
# Cost flat in size:
#  (g) one entry of an archive whose directory lists 1,000,000 entries:
#      time and peak memory of the extraction;
#  (h) a job reply listing 1,400,000 files (14 MB), decoded as the client
#      does: time and peak memory beside the reply's own size.
echo
echo "== (g) one entry of an archive of 1,000,000 entries (a 58 MB directory)"
[ -f "$data/wide.zip" ] || "$build/bench/bench_make_archive" "$data" wide
id=$(REGISTER_ONLY=t0500000.stl register "$data/wide.zip")
for extract in ${QX_BENCH_BEFORE:-} "$extract"; do
  printf '%-40s %s\n' "$extract" "$("$extract" "$base" "$token" "$id" "$work/wide-$RANDOM")"
done
echo
echo "== (h) a job reply listing 1,400,000 files, decoded"
for decode in ${QX_BENCH_BEFORE:+"$(dirname "$QX_BENCH_BEFORE")/bench_decode_job"} "$build/bench/bench_decode_job"; do
  printf '%-40s %s\n' "$decode" "$("$decode")"
done

# (e), (f): the remote extraction over a shaped long link, HTTP and HTTPS.
scripts/bench-link.sh "$build"
