#!/usr/bin/env bash
# Remote extraction over a shaped link (bench/link_shaper: a loopback relay
# with a round-trip time, a rate and TCP's slow start), over HTTP and HTTPS:
#  (e) one 2 MB deflated entry behind 30 MB of other data: time from the
#      first request to the end (median of QX_LINK_RUNS, 5), requests, TCP connections
#      (resumed TLS sessions), bytes relayed to the client beyond the
#      tail, directory and entry;
#  (f) all 20 entries of the 300 MB archive: time against the link's limit
#      (archive size / rate).
# Run by scripts/bench.sh; alone: scripts/bench-link.sh [BUILD]. Set
# QX_BENCH_BEFORE to another bench_extract to measure it beside this one,
# QX_LINK_PARTS to "e" or "f" for one part only.
set -euo pipefail

build=${1:-build}
data="$build/bench-data"
rtt_ms=${QX_LINK_RTT_MS:-50}
mbit=${QX_LINK_MBIT:-100}
shaper="$build/bench/bench_link_shaper"
extractors=("$build/bench/bench_extract")
[ -n "${QX_BENCH_BEFORE:-}" ] && extractors=("$QX_BENCH_BEFORE" "${extractors[@]}")
# Only the test CA made here is trusted.
unset CURL_CA_BUNDLE SSL_CERT_DIR SSL_CERT_FILE

if [ ! -f "$data/link.zip" ] || [ ! -f "$data/many.zip" ]; then
  mkdir -p "$data"
  "$build/bench/bench_make_archive" "$data"
fi

. scripts/local-service.sh
start_local_service "$build"
plain_root=$root
sh sandbox/make-test-pki.sh "$work/pki" >/dev/null
ca="$work/pki/ca.pem"
"$build/sandbox/quarrix-sandbox" --token "$token" --tls-cert "$work/pki/server.pem" \
  --tls-key "$work/pki/server.key" >"$work/tls-url" &
tls_pid=$!
shaper_pid=
cleanup() {
  [ -n "$shaper_pid" ] && kill "$shaper_pid" 2>/dev/null
  kill "$tls_pid" 2>/dev/null
  wait "$tls_pid" 2>/dev/null
  stop_local_service
}
trap cleanup EXIT
tls_root=$(first_line "$work/tls-url")
tls_root=${tls_root%/api/}

# shaped EXTRACT SCHEME ZIP [NAME...]: one extraction through a fresh link;
# sets secs, requests, conns, resumed, relayed.
shaped() {
  local extract=$1 scheme=$2 zip=$3; shift 3
  local r=$plain_root id port line totals
  [ "$scheme" = https ] && r=$tls_root
  id=$(register "$zip" "$r")
  "$shaper" --to "127.0.0.1:${r##*:}" --rtt-ms "$rtt_ms" --mbit "$mbit" >"$work/shaper.out" &
  shaper_pid=$!
  port=$(first_line "$work/shaper.out")
  line=$(SSL_CERT_FILE=$ca QX_DOWNLOAD_VIA="$scheme://127.0.0.1:$port" \
    "$extract" "$r/api/" "$token" "$id" "$work/out-$id" "$@")
  kill -TERM "$shaper_pid"
  wait "$shaper_pid" || true
  shaper_pid=
  totals=$(tail -n 1 "$work/shaper.out")
  secs=$(echo "$line" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
  requests="$(counter "$id" plain_requests "$r")+$(counter "$id" range_requests "$r")"
  conns=$(echo "$totals" | sed 's/.*connections=\([0-9]*\).*/\1/')
  resumed=$(counter "$id" resumed_connections "$r")
  relayed=$(echo "$totals" | sed 's/.*bytes_to_client=\([0-9]*\).*/\1/')
  rm -rf "$work/out-$id"
}

parts=${QX_LINK_PARTS:-e f}
if [[ $parts == *e* ]]; then
echo
runs=${QX_LINK_RUNS:-5}
echo "== (e) one 2 MB deflated entry over a shaped link: RTT ${rtt_ms} ms, ${mbit} Mbit/s (median of $runs)"
wanted=$(ideal "$data/link.zip.list" model.stl)
for extract in "${extractors[@]}"; do
  for scheme in http https; do
    times=()
    for _ in $(seq "$runs"); do
      shaped "$extract" "$scheme" "$data/link.zip" model.stl
      times+=("$secs")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    printf '%-40s %-5s seconds=%s (%s) | GET+ranged %s | TCP connections %s (TLS resumed %s) | relayed to client %d (+%d beyond the least)\n' \
      "$extract" "$scheme" "$median" "${times[*]}" "$requests" "$conns" "$resumed" "$relayed" \
      $((relayed - wanted))
  done
done

fi

if [[ $parts == *f* ]]; then
echo
echo "== (f) all 20 entries of the 300 MB archive over the same link"
size=$(stat -c %s "$data/many.zip")
limit=$(echo "scale=3; $size * 8 / ($mbit * 1000000)" | bc)
for extract in "${extractors[@]}"; do
  for scheme in http https; do
    shaped "$extract" "$scheme" "$data/many.zip"
    printf '%-40s %-5s seconds=%s | link limit %s s: %+.1f%% | GET+ranged %s | TCP connections %s | relayed to client %d\n' \
      "$extract" "$scheme" "$secs" "$limit" "$(echo "($secs / $limit - 1) * 100" | bc -l)" \
      "$requests" "$conns" "$relayed"
  done
done
fi
