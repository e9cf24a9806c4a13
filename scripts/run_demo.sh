#!/usr/bin/env bash
# The main job: installs the Debian packages, builds the Python module and the stand-in server,
# starts the stand-in on a free loopback port and basecalls a few thousand generated reads
# through tavik_pyclient (scripts/demo_basecall.py). The server is stopped at the end whatever
# happens. Ends with the summary line; exits non-zero when a read is lost or failed.
#   ./scripts/run_demo.sh [--no-build] [demo options: --reads N --clients N --sam FILE ...]
#   --no-build  neither installs nor builds: uses what BUILD_DIR holds
#   BUILD_DIR   build folder (default: build); the SAM file goes to BUILD_DIR/demo/basecalled.sam
#   CMAKE_ARGS  extra configure arguments
#   JOBS        build jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
demo_args=()
for argument in "$@"; do
  case "$argument" in
    --no-build) build=0 ;;
    *) demo_args+=("$argument") ;;
  esac
done

BUILD_DIR=${BUILD_DIR:-build}
PYTHON=/usr/bin/python3   # Debian's interpreter, the one the module is built for
if [ "$build" = 1 ]; then
  ./scripts/install_deps.sh
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD_DIR" -G Ninja "${launcher[@]}" ${CMAKE_ARGS:-}
  cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target tavik_pyclient tavik_standin_server_exe
fi
server_program=$BUILD_DIR/standin_server/tavik_standin_server
module_dir=$BUILD_DIR/python
if [ ! -x "$server_program" ] || ! ls "$module_dir"/tavik_pyclient*.so >/dev/null 2>&1; then
  echo "run_demo: $server_program or the tavik_pyclient module in $module_dir is missing" >&2
  exit 2
fi

work=$(mktemp -d)
server_pid=
demo_pid=
stop_all() {
  if [ -n "$demo_pid" ]; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    # It stops within a poll period; a server that does not is killed.
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$server_program" --address tcp://127.0.0.1:0 >"$work/server.out" 2>&1 &
server_pid=$!
address=
for _ in $(seq 300); do
  address=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
  if [ -n "$address" ] || ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "run_demo: the stand-in server did not start:" >&2
  cat "$work/server.out" >&2
  exit 2
fi
echo "stand-in server (pid $server_pid) listening on $address"

# In the background, so that a signal reaches the trap at once rather than after the demo.
PYTHONPATH=$module_dir${PYTHONPATH:+:$PYTHONPATH} "$PYTHON" scripts/demo_basecall.py \
  --address "$address" --sam "$BUILD_DIR/demo/basecalled.sam" "${demo_args[@]}" &
demo_pid=$!
status=0
wait "$demo_pid" || status=$?
demo_pid=
exit "$status"
