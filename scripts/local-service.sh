# Sourced by the scripts that run against the bundled local service:
#   start_local_service BUILD [quarrix-sandbox flags...]
# starts it with a fresh token on a free port and sets `work` (a scratch
# folder), `token`, `base` (the API base URL) and `root` (base without
# /api/). Everything is stopped and removed when the script exits.
#   register ZIP [ROOT]
# registers the archive ZIP, whose listing from bench_make_archive lies
# beside it as ZIP.list, as a finished job listing every entry (only the
# entry $REGISTER_ONLY when set), and prints the job's id;
#   counter ID NAME [ROOT]
# prints one counter of a job's downloads. Both ask the service at ROOT
# ($root unless given), trusting the CA file $ca for HTTPS when it is set.
#   first_line FILE
# waits up to 5 s for a process started in the background to write a line
# into FILE (a URL, a port), then prints that line;
#   ideal LIST [NAME...]
# prints the least bytes an extraction of the named entries (all without
# names) can fetch, from an archive listing of bench_make_archive.

work=$(mktemp -d)
service_pid=
stop_local_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_local_service EXIT

first_line() {
  for _ in $(seq 100); do
    [ -s "$1" ] && break
    sleep 0.05
  done
  head -n 1 "$1"
}

start_local_service() {
  local build=$1
  shift
  token="local-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  "$build/sandbox/quarrix-sandbox" --token "$token" "$@" >"$work/url" &
  service_pid=$!
  base=$(first_line "$work/url")
  [ -n "$base" ] || { echo "the local service did not start" >&2; exit 1; }
  root=${base%/api/}
}

# ROOT PATH [curl args...]: a control request to the service at ROOT.
sandbox_request() {
  local r=$1 p=$2
  shift 2
  curl -s ${ca:+--cacert "$ca"} -H "Authorization: Bearer $token" "$@" "$r$p"
}

# The listing goes in a file: for many entries it is too long for a
# command line.
register() {
  local zip=$1 r=${2:-$root} body="$work/register.json"
  awk -v path="$(realpath "$zip")" -v only="${REGISTER_ONLY:-}" 'BEGIN { printf "{\"path\":\"%s\",\"download_content\":{", path }
    $1 != "directory" && (only == "" || $1 == only) { printf "%s\"%s\":%s", (n++ ? "," : ""), $1, $2 }
    END { printf "}}" }' "$zip.list" >"$body"
  sandbox_request "$r" /_sandbox/jobs -X POST -H 'Content-Type: application/json' \
    --data-binary "@$body" | grep -o '"id":"[^"]*"' | head -n 1 | cut -d'"' -f4
}

counter() {
  sandbox_request "${3:-$root}" "/_sandbox/jobs/$1" | grep -o "\"$2\":[0-9]*" | head -n 1 | cut -d: -f2
}

# The last 1024 bytes, the directory and the wanted entries (local header to
# end of data).
ideal() {
  local list=$1; shift
  awk -v want="$*" 'BEGIN { n = split(want, w, " "); for (i = 1; i <= n; i++) pick[w[i]] = 1 }
    $1 == "directory" { dir = $3; next }
    (want == "" || ($1 in pick)) { sum += $4 - $3 }
    END { print 1024 + dir + sum }' "$list"
}
