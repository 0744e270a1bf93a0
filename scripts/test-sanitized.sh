#!/usr/bin/env bash
# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer
# in a tree of its own. The tests that run the qrx program find it through
# QX_BUILD_DIR, so they run the sanitized program too; a finding in a child
# process makes it exit with a status the tests do not expect.
set -euo pipefail

build=${1:-build-asan}
jobs=${JOBS:-$(nproc)}
# four tests at once per core: most of them wait (see the Makefile)
test_jobs=${TEST_JOBS:-$((jobs * 4))}

scripts/install-deps.sh

# Leaks are findings too (LeakSanitizer comes with ASan); a finding stops
# the process at once, and the reports say where. A finding ends a process
# with status 86, which no test expects of the program (whose failures end
# with 1); the whole-program tests hand these settings on to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=86}

# -O1 with line tables only: what the sanitizers' reports need, at less than
# half the compile time of -O2 with full debug information. The standard
# library checks its containers' bounds and preconditions too.
cmake -S . -B "$build" -G Ninja -DQX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -D_GLIBCXX_ASSERTIONS" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$test_jobs"
