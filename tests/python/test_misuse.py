"""Pure Python misuse of TavikClient raises Python errors and never crashes the interpreter. Each
snippet runs in a fresh interpreter, so that a crash fails its test instead of ending pytest."""
import signal
import subprocess
import sys
import textwrap

import pytest

from conftest import scaled


def run_isolated(code):
    """Runs `code` in a new interpreter (the module found as in this one) and returns what it
    printed; fails the test when the interpreter does not exit normally."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=scaled(120))
    ending = signal.Signals(-done.returncode).name if done.returncode < 0 else "exit status {}".format(done.returncode)
    assert done.returncode == 0, "{}: {}".format(ending, done.stderr)
    return done.stdout.strip()


UNINITIALISED = {
    "made by __new__ alone": "client = TavikClient.__new__(TavikClient)",
    "whose __init__ failed": """
        client = TavikClient.__new__(TavikClient)
        try:
            client.__init__("127.0.0.1:1", "cfg", 0)
        except RuntimeError:
            pass
        """,
}

# Every instance method, called with arguments it accepts.
INSTANCE_CALLS = [
    "client.set_params({})", "client.get_status()", "client.get_error_message()",
    "client.get_internal_state()", "client.connect()", "client.pass_read({})", "client.pass_reads([])",
    "client.get_completed_reads()", "client.finish()", "client.disconnect()",
    "client.get_basecalling_config()", "client.get_alignment_sam_header()", "repr(client)",
]


@pytest.mark.parametrize("how", sorted(UNINITIALISED))
@pytest.mark.parametrize("call", INSTANCE_CALLS)
def test_methods_of_an_uninitialised_client_raise_type_error(how, call):
    code = "from tavik_pyclient import TavikClient\n" + textwrap.dedent(UNINITIALISED[how]) + textwrap.dedent("""
        try:
            {}
            print("no error")
        except TypeError as error:
            print("TypeError:", error)
        """).format(call)
    assert run_isolated(code) == "TypeError: TavikClient.__init__() must be called before its methods"


@pytest.mark.parametrize("how", sorted(UNINITIALISED))
def test_an_uninitialised_client_is_dropped_cleanly(how):
    code = "from tavik_pyclient import TavikClient\n" + textwrap.dedent(UNINITIALISED[how]) + textwrap.dedent("""
        del client
        print("dropped")
        """)
    assert run_isolated(code) == "dropped"


def test_pass_reads_holds_its_items_when_one_empties_the_list():
    # A mapping whose keys() empties the caller's list, which frees the list's item array
    # (large, so its memory goes back to the system) and the items only the list held.
    printed = run_isolated("""
        import numpy as np
        from tavik_pyclient import TavikClient

        def make_read(tag):
            return {"read_tag": tag, "read_id": "read-{}".format(tag), "daq_offset": 1.0,
                    "daq_scaling": 1.0, "raw_data": np.arange(10, dtype=np.int16)}

        class EmptiesTheList:
            def keys(self):
                reads.clear()
                return make_read(0).keys()

            def __getitem__(self, key):
                return make_read(0)[key]

        reads = [EmptiesTheList()] + [make_read(tag) for tag in range(1, 50001)]
        reads.append({"read_tag": 50001})  # the last item is invalid
        client = TavikClient("127.0.0.1:1", "cfg")
        print(client.pass_reads(reads), len(reads))
        """)
    # Every item was converted, the last one refused.
    assert printed == "pass_read_result.bad_read 0"
