"""The module refuses a subinterpreter with ImportError, whether the main interpreter imported it
before or not, and the main interpreter's import keeps working around such attempts. Each run
is a fresh interpreter, killed if it has not ended within a bounded wait (a hang fails the test)."""
import subprocess
import sys

import pytest

from conftest import scaled

# Runs the steps named in sys.argv[1:] in turn and prints one line per step: "subinterpreter"
# imports the module in a new subinterpreter, "main" imports it afresh in the main interpreter
# (dropped from sys.modules first) and makes a client.
STEPS_CHILD = """
import sys
import _xxsubinterpreters as interpreters

IN_SUBINTERPRETER = '''
try:
    import tavik_pyclient
except ImportError as error:
    print("subinterpreter: ImportError:", error, flush=True)
else:
    print("subinterpreter: imported", flush=True)
'''

for step in sys.argv[1:]:
    if step == "subinterpreter":
        subinterpreter = interpreters.create()
        interpreters.run_string(subinterpreter, IN_SUBINTERPRETER)
        interpreters.destroy(subinterpreter)
    else:
        sys.modules.pop("tavik_pyclient", None)
        import tavik_pyclient
        client = tavik_pyclient.TavikClient("127.0.0.1:1", "dna_standin_fast", 1)  # never connected
        print("main:", client.get_status(), flush=True)
"""

REFUSED = ("subinterpreter: ImportError: tavik_pyclient cannot be imported in a subinterpreter: "
           "import it in the main interpreter")
IMPORTED = "main: status.disconnected"
OUTCOMES = {"subinterpreter": REFUSED, "main": IMPORTED}

ORDERS = {
    "a subinterpreter first": ["subinterpreter", "main", "subinterpreter", "main"],
    "the main interpreter first": ["main", "subinterpreter", "main", "subinterpreter"],
}


@pytest.mark.parametrize("order", sorted(ORDERS))
def test_a_subinterpreter_import_raises_import_error_and_the_main_import_still_works(order):
    steps = ORDERS[order]
    with subprocess.Popen([sys.executable, "-c", STEPS_CHILD] + steps, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as child:
        try:
            output, errors = child.communicate(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            child.kill()
            output, errors = child.communicate()
            pytest.fail("the child still ran after {:.0f} s (killed), having printed: {!r}".format(
                scaled(30), output))
    assert (child.returncode, output.splitlines()) == (0, [OUTCOMES[step] for step in steps]), errors
