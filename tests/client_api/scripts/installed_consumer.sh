#!/bin/bash
# Installs the build tree into a temporary prefix, builds the consumer program against it with
# CMake's package and with pkg-config, starts the stand-in server on an IPC path and runs both
# consumers against it. Everything lives in one temporary folder, removed on exit.
# The consumer compiles its own copy of the read-record containers from the project's sources,
# as the Python module does.
# Usage: installed_consumer.sh <cmake> <build dir> <consumer source> <stand-in executable> <c++ compiler> <project source>
set -euo pipefail
cmake_command=$1 build_dir=$2 consumer_source=$3 standin=$4 cxx=$5 project_source=$6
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

prefix=$work/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
for header in tavik/export.h tavik/tavik_client.h tavik/server_query.h tavik/read.h; do
    [[ -f "$prefix/include/$header" ]] || { echo "not installed: include/$header"; exit 1; }
done

"$cmake_command" -S "$consumer_source" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DTAVIK_SOURCE_DIR="$project_source" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
"$cmake_command" --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

pc_file=$(find "$prefix" -name tavik_client.pc)
[[ -n "$pc_file" ]] || { echo "no pkg-config file installed"; exit 1; }
flags=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --cflags --libs tavik_client)
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --variable=libdir tavik_client)
# shellcheck disable=SC2086
"$cxx" -std=c++17 -fvisibility=hidden -fvisibility-inlines-hidden -o "$work/pc_consumer" "$consumer_source/main.cpp" \
    "$project_source"/data_wrappers/*.cpp "$project_source/standin_server/deterministic_call.cpp" -I"$project_source" \
    $flags -Wl,-rpath,"$libdir"

socket=$work/server.sock
"$standin" --address "ipc://$socket" >"$work/server.log" 2>&1 &
server_pid=$!
# The server prints "listening on ..." once bound; wait for it (bounded).
for _ in $(seq 1 600); do
    grep -q "listening on" "$work/server.log" && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; exit 1; }
    sleep 0.1
done
grep -q "listening on" "$work/server.log" || { echo "stand-in server did not start"; exit 1; }

"$work/build/tavik_consumer" "ipc://$socket"
"$work/pc_consumer" "ipc://$socket"
# Only the shared library was linked: the library's own dependencies are not the program's.
if readelf -d "$work/build/tavik_consumer" | grep NEEDED | grep -q -E "libboost|libzmq|libflatbuffers"; then
    echo "the consumer depends on the library's dependencies directly"
    exit 1
fi
