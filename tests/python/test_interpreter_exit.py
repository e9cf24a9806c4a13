"""The interpreter exits with its own exit code, neither aborting nor hanging, while daemon
threads are inside TavikClient calls that release the interpreter lock, and every exit callback,
registered before or after the module's import, sees those threads run as plain Python would. A
client a module holds, whose server went away, holds sys.exit until its reconnect window has run
out, as the class help says.
Each run is a fresh interpreter with stand-in servers of its own; runs go side by side, so that
several cost little more time than one."""
import collections
import time

import pytest

import tavik_pyclient

from conftest import SILENT_SCENARIO, scaled, wait_until

# A child's wait for what another thread or process brings about, bounded by settings["bound_s"].
CHILD_WAIT_FOR = """
def wait_for(predicate, what):
    deadline = time.monotonic() + settings["bound_s"]
    while not predicate():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.01)
"""

FINALIZATION_CHILD = """
# A daemon thread waits in a call while the collector destroys a client at finalization.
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


""" + CHILD_WAIT_FOR + """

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
elif settings["main_thread"] == "sleeps in a process exit handler":
    # Registered with the C library, it runs in exit(), once finalization has completed.
    libc = ctypes.CDLL(None)
    libc.__cxa_atexit(libc.usleep, ctypes.c_void_p(settings["hold_us"]), None)
if settings["exit_code"] != 0:
    sys.exit(settings["exit_code"])
"""

Variant = collections.namedtuple("Variant", "daemon_call main_thread used_window_s collected_window_s exit_code")

# The reconnect windows (s) are those of the client the daemon thread uses and of the client in a
# cycle; exit code 0 is the script's normal end. A window of 1 s ends a drop about 1.5 s after the
# server is noticed gone, 3 s about 3.2 s after; a connect to the stopped server ends after about
# 0.8 s. An exit callback holds the lock, or a process exit handler sleeps, for 3 s: the drop that
# ends while the process exits comes back within that sleep, after finalization.
VARIANTS = {
    "a drop that ends before the main thread exits": Variant("drop", "waits for the call", 1, 1, 5),
    "a drop that ends while an exit callback holds the lock":
        Variant("drop", "holds the lock in an exit callback", 1, 1, 5),
    "a drop that ends during finalization": Variant("drop", "ends at once", 1, 3, 0),
    "a drop that ends while the process exits": Variant("drop", "sleeps in a process exit handler", 3, 1, 5),
    "a drop that outlasts the process": Variant("drop", "ends at once", 3, 1, 5),
    "a connect that ends during finalization": Variant("connect", "ends at once", 0, 3, 5),
}
RUNS = 3


class ExitRun:
    """One child interpreter running the finalization scenario against a stand-in server of its
    own."""

    def __init__(self, spawn, server, folder, variant):
        folder.mkdir()
        self._server = server
        self._folder = folder
        settings = {
            "address": server.address, "folder": str(folder), "daemon_call": variant.daemon_call,
            "main_thread": variant.main_thread, "used_window_s": round(scaled(variant.used_window_s)),
            "collected_window_s": round(scaled(variant.collected_window_s)), "exit_code": variant.exit_code,
            "query_timeout_ms": int(scaled(0.2) * 1000), "bound_s": scaled(30),
            "settle_s": scaled(0.2), "hold_us": int(scaled(3) * 1e6),
        }
        self.child = spawn(FINALIZATION_CHILD, settings)

    def stop_server_once_connected(self):
        def connected():
            if not self.child.running():
                ending = self.child.outcome(0)
                pytest.fail("the child ended ({}) before its clients connected: {}".format(
                    ending, self.child.errors))
            return (self._folder / "connected").exists()

        wait_until(connected, 60, "the child's clients to connect")
        self._server.stop()
        (self._folder / "server stopped").touch()


@pytest.mark.parametrize("variant", sorted(VARIANTS))
def test_the_interpreter_exits_with_its_own_code_while_a_daemon_thread_waits_in_the_library(
        variant, standin_factory, spawn, tmp_path):
    runs = [ExitRun(spawn, standin_factory(), tmp_path / "run{}".format(index), VARIANTS[variant])
            for index in range(RUNS)]
    for run in runs:
        run.stop_server_once_connected()
    expected = "exit status {}".format(VARIANTS[variant].exit_code)
    outcomes = [run.child.outcome(60) for run in runs]
    assert outcomes == [expected] * RUNS, "\n".join(run.child.errors for run in runs)


CALLBACK_CHILD = """
# An application exit callback, registered before or after the module's import, stops or waits
# for a daemon thread that calls a client in a loop.
import atexit, json, sys, threading, time

settings = json.loads(sys.argv[1])
stop = threading.Event()
calling = threading.Event()
lock = threading.Lock()  # held by the worker around each call


def exit_callback():
    if settings["callback"] == "joins the worker":
        stop.set()
        worker.join()
    elif settings["callback"] == "takes the worker's lock":
        stop.set()
        with lock:
            pass
    print("exit callback ended", flush=True)


if settings["registered"] == "before the import":
    atexit.register(exit_callback)
from tavik_pyclient import TavikClient
if settings["registered"] == "after the import":
    atexit.register(exit_callback)


def made():
    client = TavikClient(settings["address"], "dna_standin_fast", 1)
    params = {"query_timeout": settings["query_timeout_ms"], "reconnect_timeout": 0, "client_name": "exit"}
    assert client.set_params(params) == TavikClient.success
    return client


client = made()  # the one a worker that does not drop clients calls


def wait_in_connect():
    # The server never answers: the connect waits out its attempts.
    client.connect()
    client.disconnect()


def drop():
    dropped = made()
    assert dropped.connect() == TavikClient.success, dropped.get_error_message()
    del dropped  # destroyed here, on the worker


def connect():
    assert client.connect() == TavikClient.success, client.get_error_message()
    client.disconnect()


call = {"waits in a call": wait_in_connect, "drops clients": drop, "connects": connect}[settings["worker"]]


def work():
    while not stop.is_set():
        with lock:
            calling.set()
            call()


worker = threading.Thread(target=work, daemon=True)
worker.start()
assert calling.wait(settings["bound_s"])
time.sleep(settings["settle_s"])  # into a call
assert worker.is_alive(), "the worker failed"
sys.exit(3)
"""

REGISTRATIONS = ["before the import", "after the import"]
CALLBACKS = ["joins the worker", "takes the worker's lock", "neither"]
# Each worker's server scenario and query time-out (s): a worker that waits in a call connects
# to a server that never answers (each connect waits about 0.8 s), the others to a standard one.
WORKERS = {"waits in a call": (SILENT_SCENARIO, 0.2), "drops clients": (None, 2.5), "connects": (None, 2.5)}
CALLBACK_RUNS = 2


@pytest.mark.parametrize("worker", sorted(WORKERS))
@pytest.mark.parametrize("callback", CALLBACKS)
@pytest.mark.parametrize("registered", REGISTRATIONS)
def test_exit_callbacks_see_daemon_threads_run_whatever_the_order_of_registration(
        registered, callback, worker, standin_factory, spawn):
    scenario, query_timeout_s = WORKERS[worker]
    children = []
    for _ in range(CALLBACK_RUNS):
        settings = {"address": standin_factory(scenario).address, "registered": registered,
                    "callback": callback, "worker": worker,
                    "query_timeout_ms": int(scaled(query_timeout_s) * 1000), "bound_s": scaled(30),
                    "settle_s": scaled(0.2)}
        children.append(spawn(CALLBACK_CHILD, settings))
    # How each child ended, what it printed, and whether any Python code in it raised (the
    # worker included).
    outcomes = [(child.outcome(30), child.output, "Traceback" in child.errors) for child in children]
    assert outcomes == [("exit status 3", "exit callback ended\n", False)] * CALLBACK_RUNS, \
        "\n".join(child.errors for child in children)


TIGHT_LOOP_CHILD = """
# A daemon thread releases and takes back the lock as fast as it can while the interpreter
# exits, with output left to flush at finalization (each flush lets the lock go).
import json, sys, threading, time
from tavik_pyclient import TavikClient

settings = json.loads(sys.argv[1])
client = TavikClient("127.0.0.1:1", "dna_standin_fast", 1)  # never connected
calls = 0


def loop():
    global calls
    while True:
        client.disconnect()
        calls += 1


threading.Thread(target=loop, daemon=True).start()
deadline = time.monotonic() + settings["bound_s"]
while calls < settings["calls"]:
    assert time.monotonic() < deadline, "timed out waiting for the calls"
    time.sleep(0.001)
sys.stdout.write(settings["unflushed"])
sys.exit(5)
"""

TIGHT_LOOP_RUNS = 40
TIGHT_LOOP_BATCH = 8


def test_the_interpreter_exits_with_its_own_code_while_a_daemon_thread_releases_the_lock_in_a_loop(spawn):
    settings = {"bound_s": scaled(30), "calls": 1000, "unflushed": "x" * 4096}
    outcomes = []
    for _ in range(TIGHT_LOOP_RUNS // TIGHT_LOOP_BATCH):
        batch = [spawn(TIGHT_LOOP_CHILD, settings) for _ in range(TIGHT_LOOP_BATCH)]
        outcomes += [child.outcome(30) for child in batch]
    counts = collections.Counter(outcomes)
    assert counts == {"exit status 5": TIGHT_LOOP_RUNS}, counts


MODULE_CLIENT_CHILD = """
# A module-level client whose server went away, left to the interpreter's clean-up by sys.exit.
import json, pathlib, sys, time
from tavik_pyclient import TavikClient

settings = json.loads(sys.argv[1])
folder = pathlib.Path(settings["folder"])
""" + CHILD_WAIT_FOR + """
client = TavikClient(settings["address"], "dna_standin_fast", 1)
assert client.set_params({"query_timeout": settings["query_timeout_ms"],
                          "reconnect_timeout": settings["window_s"]}) == TavikClient.success
assert client.connect() == TavikClient.success, client.get_error_message()
(folder / "connected").touch()
wait_for(lambda: client.get_status() != TavikClient.connected, "the client to start reconnecting")
(folder / "reconnecting").touch()
sys.exit(3)
"""


def test_a_module_client_reconnecting_holds_sys_exit_for_its_reconnect_window(standin, spawn, tmp_path):
    window_s = max(3, round(scaled(3)))
    settings = {"address": standin.address, "folder": str(tmp_path), "window_s": window_s,
                "query_timeout_ms": int(scaled(0.2) * 1000), "bound_s": scaled(30)}
    child = spawn(MODULE_CLIENT_CHILD, settings)
    wait_until(lambda: (tmp_path / "connected").exists() or not child.running(), 60, "the child to connect")
    standin.stop()
    wait_until(lambda: (tmp_path / "reconnecting").exists() or not child.running(), 60,
               "the child's client to reconnect")
    start = time.monotonic()
    assert child.outcome(window_s + 60) == "exit status 3", child.errors
    # The window counts from the failed exchange, just before the client began to reconnect.
    assert time.monotonic() - start >= window_s - scaled(0.5)
    assert "at interpreter exit, sys.exit included" in " ".join(tavik_pyclient.TavikClient.__doc__.split())
