#!/usr/bin/env bash
# Remote extraction over a shaped link (bench/link_shaper: a loopback relay
# with a round-trip time, a rate and TCP's slow start), over HTTP and HTTPS
# from the local service (HTTP/1.1), and over HTTPS from Debian's nginx
# with HTTP/2 ("h2") and, for comparison, without it ("h1", in (e) only):
#  (e) one 2 MB deflated entry between 30 MB and 250 MB of other data: time
#      from the first request to the end (median of QX_LINK_RUNS, 5),
#      requests, TCP connections (resumed TLS sessions), bytes that crossed
#      the link to the client ("link bytes", the shaper keeping within the
#      client's receive window), and how many of them were
#      beyond the tail, directory and entry; beside it the best a client can
#      do: `curl` asking for exactly those three closed ranges on one
#      connection (the "curl ranges" rows);
#  (f) all 20 entries of the 300 MB archive: time against the link's limit
#      (archive size / rate).
# Requests and resumed TLS sessions of the nginx rows come from nginx's log,
# which also names the protocol that served them.
# Run by scripts/bench.sh; alone: scripts/bench-link.sh [BUILD]. Set
# QX_BENCH_BEFORE to another bench_extract to measure it beside this one,
# QX_LINK_PARTS to "e" or "f" for one part only, QX_LINK_SCHEMES to some of
# "http https h1 h2" for (e).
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
[ -f "$data/middle.zip" ] || "$build/bench/bench_make_archive" "$data" middle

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
  kill "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
  stop_local_service
}
trap cleanup EXIT
tls_root=$(first_line "$work/tls-url")
tls_root=${tls_root%/api/}

# nginx serves the archives under the local service's download paths
# (links in $work/www), on two ports: HTTP/2 offered, and HTTP/1.1 only.
# Its sockets hold little beyond what the link shaper takes (sndbuf), as a
# server's do on a real link; on loopback they would hold megabytes.
free_port() {
  perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:0")->sockport'
}
mkdir -p "$work/nginx/logs" "$work/nginx/tmp" "$work/www/download"
h2_port=$(free_port)
h1_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  log_format qx '\$connection \$server_protocol \$ssl_session_reused \$status "\$http_range"';
  access_log $work/nginx/logs/access.log qx;
  server {
    listen 127.0.0.1:$h2_port ssl http2 sndbuf=64k;
    listen 127.0.0.1:$h1_port ssl sndbuf=64k;
    ssl_certificate $work/pki/server.pem;
    ssl_certificate_key $work/pki/server.key;
    # A session cache, as servers tuned for TLS keep one: without it Debian's
    # nginx lets no client resume a session on its next connection.
    ssl_session_cache shared:qx:1m;
    root $work/www;
  }
}
EOF
nginx=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx" -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$h2_port") 2>/dev/null && break
  sleep 0.05
done

# curl_ranges ZIP URL SCHEME NAME: the closed-range peer: the last 1024
# bytes, the directory and the entry NAME, asked for in that order on one
# connection; prints "seconds=S" as bench_extract does.
curl_ranges() {
  local zip=$1 url=$2 scheme=$3 name=$4 dir entry start end
  dir=$(awk '$1 == "directory" { printf "%d-%d", $2, $2 + $3 - 1 }' "$zip.list")
  entry=$(awk -v n="$name" '$1 == n { printf "%d-%d", $3, $4 - 1 }' "$zip.list")
  local proto=--http1.1
  [ "$scheme" = h2 ] && proto=--http2
  start=$(date +%s.%N)
  curl -sf "$proto" --cacert "$ca" -r -1024 -o /dev/null "$url" --next "$proto" --cacert "$ca" \
    -r "$dir" -o /dev/null "$url" --next "$proto" --cacert "$ca" -r "$entry" -o /dev/null "$url"
  end=$(date +%s.%N)
  echo "seconds=$(echo "$end - $start" | bc)"
}

# shaped EXTRACT SCHEME ZIP [NAME...]: one extraction through a fresh link
# (EXTRACT "curl": curl_ranges of the one NAME);
# SCHEME is http or https (the local service), h2 or h1 (nginx over HTTPS);
# sets secs, requests, conns, resumed, relayed, and proto (nginx's name of
# the protocol, or the scheme).
shaped() {
  local extract=$1 scheme=$2 zip=$3; shift 3
  local r=$plain_root id port line totals to via=$scheme log="$work/nginx/logs/access.log"
  [ "$scheme" = https ] && r=$tls_root
  id=$(register "$zip" "$r")
  to=${r##*:}
  case $scheme in
    h2) to=$h2_port via=https ;;
    h1) to=$h1_port via=https ;;
  esac
  ln -sf "$(realpath "$zip")" "$work/www/download/$id.zip"
  : >"$log"
  "$shaper" --to "127.0.0.1:$to" --rtt-ms "$rtt_ms" --mbit "$mbit" --receiver-window "$receiver_window" \
    >"$work/shaper.out" &
  shaper_pid=$!
  port=$(first_line "$work/shaper.out")
  if [ "$extract" = curl ]; then
    line=$(curl_ranges "$zip" "$via://127.0.0.1:$port/download/$id.zip" "$scheme" "$1")
  else
    line=$(SSL_CERT_FILE=$ca QX_DOWNLOAD_VIA="$via://127.0.0.1:$port" \
      "$extract" "$r/api/" "$token" "$id" "$work/out-$id" "$@")
  fi
  kill -TERM "$shaper_pid"
  wait "$shaper_pid" || true
  shaper_pid=
  totals=$(tail -n 1 "$work/shaper.out")
  secs=$(echo "$line" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
  conns=$(echo "$totals" | sed 's/.*connections=\([0-9]*\).*/\1/')
  proto=$scheme
  if [ "$via" = "$scheme" ]; then
    requests="$(counter "$id" plain_requests "$r")+$(counter "$id" range_requests "$r")"
    resumed=$(counter "$id" resumed_connections "$r")
  else
    requests="$(grep -c '"-"$' "$log")+$(grep -vc '"-"$' "$log")"
    resumed=$(awk '$3 == "r" { print $1 }' "$log" | sort -u | wc -l)
    proto="$scheme:$(awk '{ print $2 }' "$log" | sort -u | tr '\n' ',' | sed 's/,$//')"
  fi
  relayed=$(echo "$totals" | sed 's/.*bytes_to_client=\([0-9]*\).*/\1/')
  rm -rf "$work/out-$id"
}

parts=${QX_LINK_PARTS:-e f}
if [[ $parts == *e* ]]; then
# The clients' receive windows count here: they decide what crosses.
receiver_window=1
echo
runs=${QX_LINK_RUNS:-5}
echo "== (e) one 2 MB deflated entry in the middle of 280 MB over a shaped link: RTT ${rtt_ms} ms, ${mbit} Mbit/s (median of $runs)"
zip=$data/middle.zip
wanted=$(ideal "$zip.list" model.stl)
# Runs alternate between the clients, so that a busy moment of the machine
# falls on all of them alike; link bytes are the median run's.
for scheme in ${QX_LINK_SCHEMES:-http https h1 h2}; do
  declare -A times=() link=()
  for _ in $(seq "$runs"); do
    for extract in curl "${extractors[@]}"; do
      shaped "$extract" "$scheme" "$zip" model.stl
      times[$extract]+="$secs "
      link[$extract]+="$secs:$relayed:$requests:$conns:$resumed:$proto "
    done
  done
  for extract in curl "${extractors[@]}"; do
    median=$(printf '%s\n' ${times[$extract]} | sort -n | sed -n "$(((runs + 1) / 2))p")
    IFS=: read -r _ relayed requests conns resumed proto < <(printf '%s\n' ${link[$extract]} | grep "^$median:" | head -n 1)
    label=$extract
    [ "$extract" = curl ] && label="curl ranges (closed, one connection)"
    printf '%-40s %-14s seconds=%s (%s) | GET+ranged %s | TCP connections %s (TLS resumed %s) | link bytes %d (+%d beyond the least)\n' \
      "$label" "$proto" "$median" "${times[$extract]% }" "$requests" "$conns" "$resumed" "$relayed" \
      $((relayed - wanted))
  done
  unset times link
done

fi

if [[ $parts == *f* ]]; then
# Times of a long transfer: a window tuned for loopback would hold it back.
receiver_window=0
echo
echo "== (f) all 20 entries of the 300 MB archive over the same link"
size=$(stat -c %s "$data/many.zip")
limit=$(echo "scale=3; $size * 8 / ($mbit * 1000000)" | bc)
for extract in "${extractors[@]}"; do
  for scheme in http https h2; do
    shaped "$extract" "$scheme" "$data/many.zip"
    printf '%-40s %-14s seconds=%s | link limit %s s: %+.1f%% | GET+ranged %s | TCP connections %s | link bytes %d\n' \
      "$extract" "$proto" "$secs" "$limit" "$(echo "($secs / $limit - 1) * 100" | bc -l)" \
      "$requests" "$conns" "$relayed"
  done
done
fi
