#!/usr/bin/env bash
# Installs every build, test and demo dependency from Debian's packages.
# Idempotent: when everything is already installed it only checks and returns.
#   --arm64 (or TAVIK_ARM64_DEPS=1)  also the 64-bit ARM cross build set: the aarch64 cross
#                                    compiler, qemu-user and the arm64 libraries (Debian multiarch)
set -euo pipefail

ARM64=${TAVIK_ARM64_DEPS:-0}
for argument in "$@"; do
  case "$argument" in
    --arm64) ARM64=1 ;;
    *) echo "usage: $0 [--arm64]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libboost1.74-dev libboost-log1.74-dev libboost-filesystem1.74-dev
  libboost-thread1.74-dev libboost-date-time1.74-dev
  libzmq3-dev cppzmq-dev
  libflatbuffers-dev flatbuffers-compiler
  rapidjson-dev libmsgsl-dev nlohmann-json3-dev
  pybind11-dev python3-dev python3-numpy python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
  samtools python3-pysam
)
# The cross build's own set. Header-only dependencies (cppzmq, rapidjson, GSL, nlohmann-json)
# serve both architectures; flatc stays the host's, as it runs during the build.
ARM64_PACKAGES=(
  g++-aarch64-linux-gnu qemu-user-static
  libboost1.74-dev:arm64 libboost-filesystem1.74-dev:arm64 libboost-thread1.74-dev:arm64
  libboost-date-time1.74-dev:arm64 libboost-regex1.74-dev:arm64
  libzmq3-dev:arm64 libflatbuffers-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)
# Boost.Log's runtime package is not multiarch: its arm64 build cannot be installed beside the
# native one. Its two arm64 packages are unpacked here instead (cmake/toolchains/ finds them).
ARM64_EXTRA_PREFIX=/opt/tavik-arm64
ARM64_UNPACKED=(libboost-log1.74.0:arm64 libboost-log1.74-dev:arm64)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

wanted=("${PACKAGES[@]}")
if [ "$ARM64" = 1 ]; then
  wanted+=("${ARM64_PACKAGES[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
boost_log_arm64=$ARM64_EXTRA_PREFIX/usr/lib/aarch64-linux-gnu/libboost_log.so.1.74.0
unpack_boost_log=0
if [ "$ARM64" = 1 ] && [ ! -e "$boost_log_arm64" ]; then unpack_boost_log=1; fi

if [ "${#missing[@]}" -eq 0 ] && [ "$unpack_boost_log" = 0 ]; then
  exit 0
fi

$SUDO apt-get update -qq
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$unpack_boost_log" = 1 ]; then
  echo "Unpacking into $ARM64_EXTRA_PREFIX: ${ARM64_UNPACKED[*]}"
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  # The same version as the installed arm64 Boost, whose -dev packages require exact matches.
  version=$(dpkg-query -W -f='${Version}' libboost1.74-dev:arm64)
  (cd "$download" && apt-get download -qq -o APT::Sandbox::User=root \
     "${ARM64_UNPACKED[@]/%/=$version}")
  $SUDO mkdir -p "$ARM64_EXTRA_PREFIX"
  for deb in "$download"/*.deb; do $SUDO dpkg-deb -x "$deb" "$ARM64_EXTRA_PREFIX"; done
  # Boost's CMake files find the headers and a shared toolset file beside themselves; both are
  # the installed arm64 Boost's.
  $SUDO ln -sfn /usr/include "$ARM64_EXTRA_PREFIX/usr/include"
  $SUDO ln -sf /usr/lib/aarch64-linux-gnu/cmake/BoostDetectToolset-1.74.0.cmake \
    "$ARM64_EXTRA_PREFIX/usr/lib/aarch64-linux-gnu/cmake/"
fi
