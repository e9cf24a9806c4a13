#!/usr/bin/env bash
# Builds and runs the whole C++ suite under a sanitizer, in its own build folder:
#   scripts/run_sanitizers.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan
#   scripts/run_sanitizers.sh tsan   ThreadSanitizer, in build-tsan
# Through scripts/run_tests.sh, without the fuzz and 64-bit ARM runs. JOBS sets the build and
# test jobs (default: all cores); CMAKE_ARGS adds configure arguments (e.g. the ccache launcher).
# Benchmarks are not built: nothing runs them here.
# Every report ends the program that made it with a failure, so the test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  asan) option=-DTAVIK_ASAN=ON ;;
  tsan) option=-DTAVIK_TSAN=ON ;;
  *) echo "usage: $0 asan|tsan" >&2; exit 2 ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# The instrumented code is several times slower: the tests' own limits stretch as the build's
# per-test limit does (cmake/TavikTesting.cmake).
export TAVIK_TEST_TIME_SCALE=${TAVIK_TEST_TIME_SCALE:-3}

BUILD_DIR="build-$1" CMAKE_ARGS="$option -DTAVIK_BENCHMARKS=OFF ${CMAKE_ARGS:-}" \
  FUZZ_SECONDS=0 TAVIK_ARM64=0 exec ./scripts/run_tests.sh
