#!/bin/bash
# Checks where tavik_pyclient is installed, then installs the build tree into a temporary prefix
# and imports the module from there with the given interpreter, as a user of that interpreter
# would: the folder is added as a site folder (no PYTHONPATH), and the module must load the
# installed libtavik_client, not the build tree's. Everything lives in one temporary folder,
# removed on exit.
# Usage: installed_module.sh <cmake> <build dir> <python> <module folder under the prefix>
#                            <folder query script> <configured prefix> <folder given by the user, or "">
set -euo pipefail
cmake_command=$1 build_dir=$2 python=$3 module_folder=$4 folder_query=$5 configured_prefix=$6 given_folder=$7
work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-pymodule-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Under the default prefix the folder is one the interpreter searches by itself: on its sys.path,
# and (for Debian's interpreter, whose default scheme is the /usr/local one) the folder sysconfig
# gives for that prefix.
local_folder=$("$python" "$folder_query" /usr/local)
env -u PYTHONPATH "$python" - "/usr/local/$local_folder" <<'PY'
import os
import sys
import sysconfig

folder = sys.argv[1]
assert folder in sys.path, (folder, sys.path)
platlib = sysconfig.get_path("platlib")
if platlib.startswith("/usr/local/"):
    assert os.path.normpath(platlib) == folder, (platlib, folder)
print("under /usr/local the module goes to", folder)
PY
if [[ -z "$given_folder" ]]; then
    expected=$("$python" "$folder_query" "$configured_prefix")
    [[ "$module_folder" == "$expected" ]] || {
        echo "configured module folder $module_folder, the interpreter looks in $expected for $configured_prefix"
        exit 1
    }
fi

prefix=$work/prefix
"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$work/install.log"
packages=$prefix/$module_folder
ls "$packages"/tavik_pyclient*.so >/dev/null 2>&1 || { echo "not installed: $module_folder/tavik_pyclient"; exit 1; }

# Only the installed folder is added; the loaded library must come from the prefix too.
env -u LD_LIBRARY_PATH -u PYTHONPATH "$python" - "$prefix" "$packages" <<'PY'
import site
import sys

prefix, packages = sys.argv[1:]
site.addsitedir(packages)
import tavik_pyclient

assert tavik_pyclient.__file__.startswith(prefix), tavik_pyclient.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libtavik_client" in line}
assert libraries and all(path.startswith(prefix) for path in libraries), libraries
assert tavik_pyclient.TavikClient.get_protocol_version() == (16, 0, 0)
assert tavik_pyclient.test_str_list_concat(["a", "b"]) == (True, "a b")
print("imported", tavik_pyclient.__file__, "with", *sorted(libraries))
PY
