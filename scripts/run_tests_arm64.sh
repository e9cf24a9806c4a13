#!/usr/bin/env bash
# The 64-bit ARM Linux build and its C++ tests, on this x86_64 machine: installs the cross build
# set (scripts/install_deps.sh --arm64), cross-compiles with cmake/toolchains/aarch64-linux-gnu.cmake
# and runs every test under qemu-user, which ctest puts in front of each ARM program.
#   BUILD_DIR   build folder (default: build-arm64)
#   JOBS        build and test jobs (default: every core)
#   CMAKE_ARGS  extra configure arguments
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install_deps.sh --arm64

BUILD_DIR=${BUILD_DIR:-build-arm64}
JOBS=${JOBS:-$(nproc)}
# Benchmarks measure this machine, not an emulated one: they are not built here.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCHMARKS=OFF ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
