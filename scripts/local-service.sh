# Sourced by the scripts that run against the bundled local service:
#   start_local_service BUILD [quarrix-sandbox flags...]
# starts it with a fresh token on a free port and sets `work` (a scratch
# folder), `token`, `base` (the API base URL) and `root` (base without
# /api/). Everything is stopped and removed when the script exits.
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

start_local_service() {
  local build=$1
  shift
  token="local-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  "$build/sandbox/quarrix-sandbox" --token "$token" "$@" >"$work/url" &
  service_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/url" ] && break
    sleep 0.05
  done
  base=$(head -n 1 "$work/url")
  [ -n "$base" ] || { echo "the local service did not start" >&2; exit 1; }
  root=${base%/api/}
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
