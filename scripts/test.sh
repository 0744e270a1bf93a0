#!/usr/bin/env bash
# `make test`: every test in the plain tree, every test again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of threads
# sharing the library under ThreadSanitizer.
#
# The trees are built one after the other, and each tree's tests run while
# the next tree compiles: the tests mostly wait (on the program's pauses,
# on loopback servers), so the two overlap well. The compiler runs at a
# lower priority than the tests, so the tests get the CPU whenever they want
# it and see a machine as quiet as when they run alone; the compiler takes
# what they leave. Each run's report is printed when all have ended: in
# full for a run with a failure, its summary otherwise.
#
#   scripts/test.sh [PLAIN_TREE [SANITIZED_TREE [THREADS_TREE]]]
set -uo pipefail
source scripts/trees.sh

plain=${1:-build}
sanitized=${2:-build-asan}
threads=${3:-build-tsan}
jobs=${JOBS:-$(nproc)}
# four tests at once per core: most of them wait (see the Makefile)
test_jobs=${TEST_JOBS:-$((jobs * 4))}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
runs=()
failed=0

# Runs the tests of tree $2 in the background as run $1; ctest's options follow.
start_tests() {
  local name=$1 tree=$2
  shift 2
  runs+=("$name")
  echo "test: the tests of $tree run in the background"
  (cd "$tree" && ctest --output-on-failure "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc") &
}

# Configures tree $2 with configure_$1 and builds it at low priority; the
# build's arguments follow.
configure_and_build() {
  local kind=$1 tree=$2
  shift 2
  if ! "configure_$kind" "$tree" || ! nice -n 10 cmake --build "$tree" -j "$jobs" "$@"; then
    echo "test: building $tree failed" >&2
    failed=1
    return 1
  fi
}

scripts/install-deps.sh package || exit 1
configure_and_build plain "$plain" &&
  start_tests plain "$plain" -j "$test_jobs" &&
  configure_and_build sanitized "$sanitized" &&
  start_tests sanitized "$sanitized" -j "$test_jobs" &&
  configure_and_build threads "$threads" --target "${thread_test_targets[@]}" &&
  start_tests threads "$threads" -j "$jobs" -R "$thread_test_filter"
wait

for name in "${runs[@]}"; do
  rc=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
  echo
  if [ "$rc" -eq 0 ]; then
    echo "== $name: $(grep -E '^[0-9]+% tests passed' "$logs/$name.log")"
  else
    echo "== $name: FAILED"
    cat "$logs/$name.log"
    failed=1
  fi
done
exit $failed
