# The durable extraction's setting and peer, shared by scripts/bench.sh and
# scripts/bench-durable.sh. Sourced, not run.

# settle_dirty DIR MODE: nothing of earlier runs left to write back; with
# MODE "dirty", 2 GB that another program wrote and has not flushed, in
# DIR/dirty, which a flush of the whole file system would wait for.
settle_dirty() {
  rm -f "$1/dirty"
  sync
  if [ "$2" = dirty ]; then dd if=/dev/zero of="$1/dirty" bs=1M count=2048 status=none; fi
}

# unzip_and_sync ZIP OUT: the peer, `unzip` of a local copy into OUT followed
# by `sync -f`; prints its seconds.
unzip_and_sync() {
  local s e
  s=$(date +%s.%N)
  unzip -q -o "$1" -d "$2"
  sync -f "$2"
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
