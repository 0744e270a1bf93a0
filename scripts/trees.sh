# The build trees of `make test`, configured the same way by every script
# that uses them. Sourced, not run.
#
# Every tree is a unity build: each target's sources compile as one
# translation unit, so the standard, Boost.JSON and GoogleTest headers are
# read once per target instead of once per file. (A source's file-local
# names must therefore differ from those of the other sources of its
# target.) `make package` and `make demo` still compile file by file.

# gold links (binutils has it beside ld.bfd) in about half the time.
link_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold)

# The plain tree, as `make build` makes it: optimised, with line tables as
# debugging information, installing under /usr as the Debian packages do
# (the package test makes them from it).
configure_plain() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_UNITY_BUILD=ON \
    -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "${link_flags[@]}" ${CMAKE_FLAGS:-} >/dev/null
}

# AddressSanitizer and UndefinedBehaviorSanitizer: -Og with line tables
# only, what the sanitizers' reports need (-Og compiles in a fifth less time
# than -O1; the tests then take a little more). The standard library checks
# its containers' bounds and preconditions too.
configure_sanitized() {
  cmake -S . -B "$1" -G Ninja -DQX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 "${link_flags[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -D_GLIBCXX_ASSERTIONS" >/dev/null
}

# ThreadSanitizer, for the tests of threads sharing the library; -Og too.
configure_threads() {
  cmake -S . -B "$1" -G Ninja -DQX_SANITIZE_THREADS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 "${link_flags[@]}" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1" >/dev/null
}

# The tests of the ThreadSanitizer tree: their binaries, and a filter.
thread_test_targets=(concurrency_test)
thread_test_filter='^(ConcurrencyTest|PieceQueueTest)\.'

# What the sanitizers do with a finding. Leaks are findings too (LeakSanitizer
# comes with ASan); a finding stops the process at once, and the reports say
# where. A finding ends a process with status 86 (ASan, UBSan) or 66 (TSan),
# which no test expects of the program (whose failures end with 1); the
# whole-program tests hand these settings on to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:exitcode=86:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=86}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}
