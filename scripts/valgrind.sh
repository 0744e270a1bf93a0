#!/usr/bin/env bash
# Real exports under valgrind's memory checker, against the bundled local
# service: a free area (no question asked), a priced one with
# --skip-confirm, then `qrx info`. Any memory error or definite leak fails
# the run.
set -euo pipefail

build=${1:-build}
qrx="$build/program/qrx/qrx"

scripts/install-deps.sh valgrind

. scripts/local-service.sh
start_local_service "$build" --done-after 0
export QUARRIX_API_TOKEN="$token" QUARRIX_BASE_URL="$base"

# --errors-for-leak-kinds=definite: what is still reachable at exit (the
# libraries' global state) is not a leak of ours. qrx's own failure exits 1
# as well, so the summary lines are shown for every run.
vg=(valgrind --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=1)
failed=0
run() {
  echo "\$ qrx $*"
  local status=0
  "${vg[@]}" --log-file="$work/vg.log" "$qrx" "$@" || status=$?
  grep -E 'in use at exit|All heap blocks|definitely lost|possibly lost|ERROR SUMMARY' "$work/vg.log" | sed 's/^==[0-9]*== /  /'
  if [ "$status" -ne 0 ]; then
    cat "$work/vg.log" >&2
    echo "valgrind: qrx $1 exited $status" >&2
    failed=1
  fi
}

run export --center 13.4,52.52 --size 100,100 --output "$work/free"
run export --center 13.4,52.52 --size 300,300 --skip-confirm --output "$work/priced"
job=$(basename "$(find "$work/priced" -mindepth 1 -maxdepth 1 -type d | head -n 1)")
run info "$job"

for dir in "$work/free" "$work/priced"; do
  [ -n "$(find "$dir" -type f -name '*.stl')" ] || { echo "valgrind: nothing written to $dir" >&2; failed=1; }
done
if [ "$failed" -ne 0 ]; then
  echo "valgrind: errors found" >&2
  exit 1
fi
echo "valgrind: no errors, no definite leaks"
