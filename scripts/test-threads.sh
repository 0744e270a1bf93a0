#!/usr/bin/env bash
# The tests that share library objects between threads, built with
# ThreadSanitizer in a tree of their own: only those test binaries and what
# they link, not every target.
set -euo pipefail
source scripts/trees.sh

build=${1:-build-tsan}
jobs=${JOBS:-$(nproc)}

scripts/install-deps.sh
configure_threads "$build"
cmake --build "$build" -j "$jobs" --target "${thread_test_targets[@]}"
cd "$build"
ctest --output-on-failure -j "$jobs" -R "$thread_test_filter"
