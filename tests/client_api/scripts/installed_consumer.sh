#!/bin/bash
# Installs the build tree into a temporary prefix and builds the consumer programs against that
# prefix alone, as their user would: with CMake's package (find_package(tavik_client 7.2)) and
# with pkg-config, each for a compiler whose default standard is C++14 (the package raises it).
# Then starts the stand-in server on an IPC path, has the example basecall one read and compares
# what it prints with the call recomputed from the read. Everything lives in one temporary
# folder, removed on exit.
# Usage: installed_consumer.sh <cmake> <build dir> <consumer source> <stand-in executable>
#                              <c++ compiler> <project source> <consumer_read program>
set -euo pipefail
cmake_command=$1 build_dir=$2 consumer_source=$3 standin=$4 cxx=$5 project_source=$6 consumer_read=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-consumer-XXXXXX")
server_pid=""
cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }
# Fails when the text names a folder of the project or of its build: a consumer has only the prefix.
outside_project() {
    if grep -q -F -e "$project_source" -e "$build_dir" "$@"; then
        grep -F -e "$project_source" -e "$build_dir" "$@"
        fail "a project folder is on a consumer's command line"
    fi
}

prefix=$work/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
# The consumer's sources too are outside the project, as a user's are.
cp -r "$consumer_source" "$work/consumer"

# One version everywhere: the package's, the pkg-config file's, the SONAME's major number.
pc_file=$(find "$prefix" -name tavik_client.pc)
[[ -n "$pc_file" ]] || fail "no pkg-config file installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")
version=$(pkg-config --modversion tavik_client)
libdir=$(pkg-config --variable=libdir tavik_client)
soname=$(readelf -d "$libdir/libtavik_client.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[[ "$soname" == "libtavik_client.so.${version%%.*}" ]] || fail "SONAME $soname for version $version"
cflags=$(pkg-config --cflags tavik_client)
libs=$(pkg-config --libs tavik_client)
echo "version $version, $soname, cflags: $cflags, libs: $libs"

# Every installed header compiles on its own with the package's flags alone.
(cd "$prefix/include" && find . -name '*.h' | sort) >"$work/headers.txt"
while read -r header; do
    # shellcheck disable=SC2086
    echo "#include <${header#./}>" | "$cxx" -std=c++14 $cflags -Wall -Wextra -Werror -fsyntax-only -x c++ - ||
        fail "the installed header ${header#./} does not compile on its own"
done <"$work/headers.txt"

# The containers also link into a consumer's shared object (they are position-independent).
# shellcheck disable=SC2086
"$cxx" -std=c++14 $cflags -Wall -Wextra -Werror -fPIC -shared -o "$work/libplugin.so" -x c++ - -x none $libs \
    -Wl,--no-undefined <<'CPP' || fail "the containers do not link into a shared object"
#include <data_wrappers/metadata.h>
int parameter_count() {
    vorn::data_wrappers::Metadata params;
    params.insert("client_name", "plugin");
    return static_cast<int>(params.size());
}
CPP

# CMake's package, for a compiler whose default is C++14 (as CMake finds it from the flags).
"$cmake_command" -S "$work/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS=-std=c++14 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
"$cmake_command" --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
grep -q -F "tavik_client_DIR:PATH=$prefix/" "$work/build/CMakeCache.txt" || fail "the package was not found in the prefix"
grep -q -e "-std=c++14 .*-std=\(gnu\|c\)++17" "$work/build/compile_commands.json" || fail "the package did not raise the standard"
mapfile -t link_commands < <(find "$work/build" -name link.txt)
outside_project "$work/build/compile_commands.json" "${link_commands[@]}"

# pkg-config, the same way.
pc_command=("$cxx" -std=c++14 -Wall -Wextra -Werror -o "$work/pc_example" "$work/consumer/example.cpp")
# shellcheck disable=SC2206
pc_command+=($cflags $libs "-Wl,-rpath,$libdir")
echo "${pc_command[*]}" >"$work/pc_command.txt"
outside_project "$work/pc_command.txt"
"${pc_command[@]}"

# Only the library and its own copy of the containers were linked; its dependencies are not the
# programs' and the library loaded is the prefix's.
for program in "$work/build/tavik_example" "$work/build/tavik_queries" "$work/pc_example"; do
    if readelf -d "$program" | grep NEEDED | grep -q -E "libboost|libzmq|libflatbuffers"; then
        fail "$program depends on the library's dependencies directly"
    fi
    loaded=$(env -u LD_LIBRARY_PATH ldd "$program" | awk '/libtavik_client/ { print $3 }')
    [[ -n "$loaded" && "$(realpath "$loaded")" == "$(realpath "$prefix")"/* ]] ||
        fail "$program does not load the prefix's library (it loads '$loaded')"
done

socket=$work/server.sock
"$standin" --address "ipc://$socket" >"$work/server.log" 2>&1 &
server_pid=$!
# The server prints "listening on ..." once bound; wait for it (bounded).
for _ in $(seq 1 600); do
    grep -q "listening on" "$work/server.log" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done
grep -q "listening on" "$work/server.log" || fail "stand-in server did not start"

# The example's read (tests/client_api/consumer/example.cpp): its id, digitiser values and
# configuration; consumer_read writes its samples and prints what the example should print.
"$consumer_read" "$work/samples.bin" read-1 4.5 0.25 dna_standin_fast >"$work/expected.txt"
env -u LD_LIBRARY_PATH "$work/build/tavik_queries" "ipc://$socket"
for program in "$work/build/tavik_example" "$work/pc_example"; do
    env -u LD_LIBRARY_PATH "$program" "ipc://$socket" "$work/samples.bin" >"$work/called.txt"
    diff "$work/expected.txt" "$work/called.txt" || fail "$program: not the call of its read"
    echo "$program: $(wc -c <"$work/called.txt") bytes as expected"
done
