#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
#   BUILD_DIR   build folder (default: build)
#   CMAKE_ARGS  extra configure arguments, e.g. "-DTAVIK_ASAN=ON"
#   JOBS        build and test jobs (default: all cores)
#   FUZZ_SECONDS  then runs every fuzz program this long, in its own clang build
#                 (scripts/fuzz.sh; default 60, 0 skips it)
#   TAVIK_ARM64   1 then also runs the 64-bit ARM build's tests (scripts/run_tests_arm64.sh);
#                 the default is 1 in CI (CI=true) and 0 elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install_deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
if [ "$FUZZ_SECONDS" -gt 0 ]; then
  JOBS=$JOBS ./scripts/fuzz.sh "$FUZZ_SECONDS"
fi

if [ "${CI:-}" = true ]; then default_arm64=1; else default_arm64=0; fi
if [ "${TAVIK_ARM64:-$default_arm64}" = 1 ]; then
  # Its own build folder and the default configure arguments: CMAKE_ARGS is the native build's.
  BUILD_DIR= CMAKE_ARGS= JOBS=$JOBS ./scripts/run_tests_arm64.sh
fi
