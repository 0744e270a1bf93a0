#!/usr/bin/env bash
# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a tree of its own. The tests that run the qrx program find it through
# QX_BUILD_DIR, so they run the sanitized program too; a finding in a child
# process makes it exit with a status the tests do not expect.
set -euo pipefail
source scripts/trees.sh

build=${1:-build-asan}
jobs=${JOBS:-$(nproc)}
# four tests at once per core: most of them wait (see the Makefile)
test_jobs=${TEST_JOBS:-$((jobs * 4))}

scripts/install-deps.sh
configure_sanitized "$build"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$test_jobs"
