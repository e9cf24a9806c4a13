"""The interpreter exits with its own exit code, neither aborting nor hanging, while a daemon
thread is inside a TavikClient call that waits on the library and the garbage collector destroys
another client during finalization. Each run is a fresh interpreter whose stand-in server stops
once its clients have connected, so that every wait lasts a reconnect window or connect's
attempts."""
import collections
import json
import signal
import subprocess
import sys

import pytest

from conftest import scaled, wait_until

CHILD = """
import atexit, ctypes, gc, json, pathlib, sys, threading, time
from tavik_pyclient import TavikClient

settings = json.loads(sys.argv[1])
folder = pathlib.Path(settings["folder"])


def made(window_s):
    client = TavikClient(settings["address"], "dna_standin_fast", 1)
    params = {"query_timeout": settings["query_timeout_ms"], "reconnect_timeout": window_s,
              "client_name": "exit"}
    assert client.set_params(params) == TavikClient.success
    return client


def connected(window_s):
    client = made(window_s)
    assert client.connect() == TavikClient.success, client.get_error_message()
    return client


def wait_for(predicate, what):
    deadline = time.monotonic() + settings["bound_s"]
    while not predicate():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.01)


collected = connected(settings["collected_window_s"])
used = connected(settings["used_window_s"]) if settings["daemon_call"] == "drop" else made(0)
(folder / "connected").touch()
wait_for((folder / "server stopped").exists, "the server to stop")
wait_for(lambda: TavikClient.connected not in (collected.get_status(), used.get_status()),
         "the clients to start reconnecting")

# Only the collector, at finalization, frees the cycle and so destroys this client.
gc.disable()
cycle = [collected]
cycle.append(cycle)
del collected, cycle

held = [used]
del used
calling = threading.Event()
returned = threading.Event()


def call():
    calling.set()
    if settings["daemon_call"] == "drop":
        held.clear()
    else:
        held[0].connect()
    returned.set()


threading.Thread(target=call, daemon=True).start()
assert calling.wait(settings["bound_s"])
time.sleep(settings["settle_s"])  # into the library's wait
if settings["main_thread"] == "waits for the call":
    assert returned.wait(settings["bound_s"])
elif settings["main_thread"] == "holds the lock in an exit callback":
    # A foreign function called through PyDLL keeps the interpreter lock, and called by atexit
    # itself it runs no Python code that could let another thread take the lock afterwards.
    atexit.register(ctypes.PyDLL(None).usleep, settings["hold_us"])
if settings["exit_code"] != 0:
    sys.exit(settings["exit_code"])
"""

Variant = collections.namedtuple("Variant", "daemon_call main_thread used_window_s collected_window_s exit_code")

# The reconnect windows (s) are those of the client the daemon thread uses and of the client in a
# cycle; exit code 0 is the script's normal end. A window of 1 s ends a drop about 1.5 s after the
# server is noticed gone, 3 s about 3.2 s after; a connect to the stopped server ends after about
# 0.8 s.
VARIANTS = {
    "a drop that ends before the main thread exits": Variant("drop", "waits for the call", 1, 1, 5),
    "a drop that ends while an exit callback holds the lock":
        Variant("drop", "holds the lock in an exit callback", 1, 1, 5),
    "a drop that ends during finalization": Variant("drop", "ends at once", 1, 3, 0),
    "a drop that outlasts the process": Variant("drop", "ends at once", 3, 1, 5),
    "a connect that ends during finalization": Variant("connect", "ends at once", 0, 3, 5),
}
RUNS = 3


class ExitRun:
    """One child interpreter running the scenario against a stand-in server of its own."""

    def __init__(self, server, folder, variant):
        folder.mkdir()
        self._server = server
        self._folder = folder
        self.errors = ""
        settings = {
            "address": server.address, "folder": str(folder), "daemon_call": variant.daemon_call,
            "main_thread": variant.main_thread, "used_window_s": round(scaled(variant.used_window_s)),
            "collected_window_s": round(scaled(variant.collected_window_s)), "exit_code": variant.exit_code,
            "query_timeout_ms": int(scaled(0.2) * 1000), "bound_s": scaled(30),
            "settle_s": scaled(0.2), "hold_us": int(scaled(3) * 1e6),
        }
        self._child = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(settings)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop_server_once_connected(self):
        def connected():
            if self._child.poll() is not None:
                pytest.fail("the child ended before its clients connected: " + self._child.communicate()[1])
            return (self._folder / "connected").exists()

        wait_until(connected, 60, "the child's clients to connect")
        self._server.stop()
        (self._folder / "server stopped").touch()

    def end(self):
        """Kills the child if it still runs (a failed test does not wait for it)."""
        if self._child.poll() is None:
            self._child.kill()
            self._child.communicate()

    def outcome(self):
        """How the child ended: "exit status N", the signal's name, or "no exit" when it was
        still running well after its waits would have ended; with "terminate called" when its
        error output says so."""
        try:
            _, self.errors = self._child.communicate(timeout=scaled(60))
        except subprocess.TimeoutExpired:
            self._child.kill()
            _, self.errors = self._child.communicate()
            return "no exit"
        code = self._child.returncode
        ending = signal.Signals(-code).name if code < 0 else "exit status {}".format(code)
        return ending + (", terminate called" if "terminate called" in self.errors else "")


@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_the_interpreter_exits_with_its_own_code_while_a_daemon_thread_waits_in_the_library(
        variant, standin_factory, tmp_path):
    # The runs go side by side, each with its own server, so that several cost little more time
    # than one.
    runs = []
    try:
        for index in range(RUNS):
            runs.append(ExitRun(standin_factory(), tmp_path / "run{}".format(index), VARIANTS[variant]))
        for run in runs:
            run.stop_server_once_connected()
        expected = "exit status {}".format(VARIANTS[variant].exit_code)
        outcomes = [run.outcome() for run in runs]
        assert outcomes == [expected] * RUNS, "\n".join(run.errors for run in runs)
    finally:
        for run in runs:
            run.end()
