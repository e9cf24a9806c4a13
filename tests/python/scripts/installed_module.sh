#!/bin/bash
# Installs the build tree into a temporary prefix and imports tavik_pyclient from there with the
# given interpreter: the module must load the installed libtavik_client, not the build tree's.
# Everything lives in one temporary folder, removed on exit.
# Usage: installed_module.sh <cmake> <build dir> <python> <module folder under the prefix>
set -euo pipefail
cmake_command=$1 build_dir=$2 python=$3 module_folder=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-pymodule-XXXXXX")
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
packages=$prefix/$module_folder
ls "$packages"/tavik_pyclient*.so >/dev/null 2>&1 || { echo "not installed: $module_folder/tavik_pyclient"; exit 1; }

# Only the installed folder is on the path; the loaded library must come from the prefix too.
cd "$work"
env -u LD_LIBRARY_PATH PYTHONPATH="$packages" "$python" - "$prefix" <<'PY'
import sys
import tavik_pyclient

prefix = sys.argv[1]
assert tavik_pyclient.__file__.startswith(prefix), tavik_pyclient.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libtavik_client" in line}
assert libraries and all(path.startswith(prefix) for path in libraries), libraries
assert tavik_pyclient.TavikClient.get_protocol_version() == (16, 0, 0)
assert tavik_pyclient.test_str_list_concat(["a", "b"]) == (True, "a b")
print("imported", tavik_pyclient.__file__, "with", *sorted(libraries))
PY
