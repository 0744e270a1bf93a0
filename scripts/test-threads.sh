#!/usr/bin/env bash
# The tests that share library objects between threads, built with
# ThreadSanitizer in a tree of their own: only those test binaries and what
# they link, not every target.
set -euo pipefail

build=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}
tests=(concurrency_test)

scripts/install-deps.sh

# A race stops the process at once with a status no test expects.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}

cmake -S . -B "$build" -G Ninja -DQX_SANITIZE_THREADS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs" --target "${tests[@]}"
cd "$build"
ctest --output-on-failure -j "$jobs" -R '^ConcurrencyTest\.'
