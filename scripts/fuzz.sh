#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 in a tree of their own and runs
# each for FUZZ_SECONDS (default 60) from its seed corpus in fuzz/corpus/.
# What a run learns goes to build-fuzz/corpus/<target>/, not into the
# repository; a crash leaves its input in build-fuzz/artifacts/ and fails
# the script.
#
#   FUZZ_SECONDS=600 scripts/fuzz.sh              every target
#   FUZZ_SECONDS=600 scripts/fuzz.sh cli_fuzzer   one of them
set -euo pipefail

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(zip_fuzzer export_job_fuzzer cli_fuzzer range_reply_fuzzer url_fuzzer)

scripts/install-deps.sh fuzz

# libstdc++ 12 shows std::expected only to compilers that claim C++20
# concepts, which clang 16 does not yet.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DQX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-U__cpp_concepts -D__cpp_concepts=202002L" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# The corpus folder of a target: zip_fuzzer reads fuzz/corpus/zip.
seeds() { echo "fuzz/corpus/${1%_fuzzer}"; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/${t%_fuzzer}"
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$t-" "$corpus" "$(seeds "$t")" \
      2>"$build/$t.log"; then
    failed+=("$t")
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )|^==[0-9]+==|SUMMARY' \
    "$build/$t.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; see $build/<target>.log and $build/artifacts/" >&2
  exit 1
fi
echo "fuzz: no findings"
