# Cross build for 64-bit ARM Linux from Debian's packages (scripts/install_deps.sh --arm64):
# the aarch64 cross compiler, the arm64 libraries through Debian multiarch, and qemu-user to run
# the programs on this machine (ctest, test discovery and the build's own generators).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(TAVIK_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVIK_QEMU_AARCH64})

# Boost.Log's arm64 runtime cannot be installed beside the native one, so install_deps.sh
# unpacks its arm64 packages here instead.
set(TAVIK_ARM64_EXTRA_PREFIX /opt/tavik-arm64/usr)
list(APPEND CMAKE_PREFIX_PATH ${TAVIK_ARM64_EXTRA_PREFIX})

# Only the arm64 pkg-config files; code generators (flatc) stay the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
