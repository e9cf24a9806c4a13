"""Interpreter exits that meet TavikClient calls in ways applications bring about: many threads in
tight loops of fast calls, exit callbacks registered in every order, threads started by exit
callbacks, sys.exit on a thread that is not the main one, a KeyboardInterrupt in the main thread
while a worker (or the main thread itself) is in a call, and daemon threads destroying clients
whose servers are gone with a long reconnect window. Each run is a fresh interpreter with stand-in
servers of its own; the interpreter must end with its own code (or, for an uncaught
KeyboardInterrupt, by SIGINT, as plain Python does), in a bounded time, and raise nowhere."""
import collections
import itertools

import pytest

from conftest import SILENT_SCENARIO, scaled, wait_until
from test_interpreter_exit import CHILD_WAIT_FOR

PRELUDE = """
import atexit, json, os, signal, sys, threading, time
settings = json.loads(sys.argv[1])
from tavik_pyclient import TavikClient


def made(address, window_s=0, query_timeout_ms=None):
    client = TavikClient(address, "dna_standin_fast", 1)
    params = {"query_timeout": query_timeout_ms or settings["query_timeout_ms"], "reconnect_timeout": window_s,
              "client_name": "attack"}
    assert client.set_params(params) == TavikClient.success
    return client


def connected(address, window_s=0):
    client = made(address, window_s)
    assert client.connect() == TavikClient.success, client.get_error_message()
    return client

"""
PRELUDE += CHILD_WAIT_FOR


def settings_for(**extra):
    settings = {"query_timeout_ms": int(scaled(2.5) * 1000), "bound_s": scaled(30), "settle_s": scaled(0.2)}
    settings.update(extra)
    return settings


def outcomes_of(children, bound_s=60):
    """How each child ended, and whether Python code in it raised."""
    return [(child.outcome(bound_s), "Traceback" in child.errors) for child in children]


def explain(children):
    return "\n".join("--- out:\n{}\n--- errors:\n{}".format(child.output, child.errors[-3000:]) for child in children)


# --- Many threads in tight loops of fast calls --------------------------------------------------

TIGHT_CHILD = PRELUDE + """
# Fast calls on two connected clients (one reconnected over and over by another thread) and on one
# never connected.
clients = [connected(settings["address"]), connected(settings["address"]), made("127.0.0.1:1")]
counts = [0] * settings["threads"]
bad_read = {"read_tag": 1}  # no signal: refused before anything is sent


def loop(index):
    client = clients[index % len(clients)]
    kind = index % 4
    while True:
        if kind == 0:
            client.get_status()
            client.get_error_message()
        elif kind == 1:
            client.get_completed_reads()
        elif kind == 2:
            try:
                client.pass_read(bad_read, 1)
            except Exception:
                pass
        else:
            client.get_internal_state()
        counts[index] += 1


def reconnects():
    while True:
        clients[0].disconnect()
        clients[0].connect()


for index in range(settings["threads"]):
    threading.Thread(target=loop, args=(index,), daemon=True).start()
threading.Thread(target=reconnects, daemon=True).start()
wait_for(lambda: min(counts) >= settings["calls"], "every thread's calls")
sys.exit(5)
"""

TIGHT_RUNS = 16
TIGHT_BATCH = 8


def test_many_threads_in_tight_loops_of_fast_calls_let_the_interpreter_exit_with_its_code(standin, spawn):
    settings = settings_for(address=standin.address, threads=12, calls=200)
    outcomes = []
    for _ in range(TIGHT_RUNS // TIGHT_BATCH):
        batch = [spawn(TIGHT_CHILD, settings) for _ in range(TIGHT_BATCH)]
        outcomes += outcomes_of(batch)
    counts = collections.Counter(outcomes)
    assert counts == {("exit status 5", False): TIGHT_RUNS}, counts


# --- Exit callbacks in every order --------------------------------------------------------------

ORDER_CHILD = PRELUDE + """
stop = threading.Event()
lock = threading.Lock()
calling = [threading.Event() for _ in range(3)]
silent_client = made(settings["silent"], query_timeout_ms=settings["silent_timeout_ms"])


def waits_in_connect():
    silent_client.connect()
    silent_client.disconnect()


def drops_clients():
    dropped = connected(settings["address"])
    del dropped


def reconnects():
    client = connected(settings["address"])
    client.disconnect()
    client.connect()


import contextlib


def work(index, call):
    while not stop.is_set():
        with lock if index == 1 else contextlib.nullcontext():
            calling[index].set()
            call()


workers = [threading.Thread(target=work, args=(i, call), daemon=True)
           for i, call in enumerate([waits_in_connect, drops_clients, reconnects])]


def joins():
    stop.set()
    workers[0].join()
    print("joins ended", flush=True)


def takes_the_lock():
    stop.set()
    with lock:
        pass
    print("takes_the_lock ended", flush=True)


def nothing():
    print("nothing ended", flush=True)


callbacks = {"joins": joins, "takes_the_lock": takes_the_lock, "nothing": nothing}
for name in settings["order"]:
    atexit.register(callbacks[name])
for worker in workers:
    worker.start()
for event in calling:
    assert event.wait(settings["bound_s"])
time.sleep(settings["settle_s"])
sys.exit(3)
"""

CALLBACK_NAMES = ["joins", "takes_the_lock", "nothing"]


def test_exit_callbacks_registered_in_every_order_see_three_daemon_threads_in_calls(standin_factory, spawn):
    standin = standin_factory()
    silent = standin_factory(SILENT_SCENARIO)
    orders = list(itertools.permutations(CALLBACK_NAMES))
    children = [spawn(ORDER_CHILD, settings_for(address=standin.address, silent=silent.address, order=list(order),
                                                silent_timeout_ms=int(scaled(0.2) * 1000)))
                for order in orders]
    outcomes = outcomes_of(children)
    # atexit runs the callbacks last registered first.
    expected = [("exit status 3", False)] * len(orders)
    assert outcomes == expected, explain(children)
    for child, order in zip(children, orders):
        assert child.output.splitlines() == ["{} ended".format(name) for name in reversed(order)], explain([child])


# --- Threads started by exit callbacks ----------------------------------------------------------

STARTED_AT_EXIT_CHILD = """
silent_client = made(settings["silent"], query_timeout_ms=settings["silent_timeout_ms"])
kept = connected(settings["address"])
started = threading.Event()


def in_call():
    started.set()
    if settings["call"] == "waits in connect":
        silent_client.connect()
    elif settings["call"] == "drops a connected client":
        global kept
        kept = None
    else:
        while True:
            silent_client.get_status()


def start_at_exit():
    thread = threading.Thread(target=in_call, daemon=settings["daemon"])
    thread.start()
    assert started.wait(settings["bound_s"])
    time.sleep(settings["settle_s"])
    if settings["joined"]:
        thread.join()
    print("callback ended", flush=True)


atexit.register(start_at_exit)
sys.exit(4)
"""

STARTED_AT_EXIT = {
    "waits in connect, daemon, not joined": ("waits in connect", True, False),
    "waits in connect, not daemon, not joined": ("waits in connect", False, False),
    "waits in connect, joined": ("waits in connect", True, True),
    "drops a connected client, not joined": ("drops a connected client", True, False),
    "drops a connected client, joined": ("drops a connected client", False, True),
    "fast calls in a loop, not joined": ("fast calls in a loop", True, False),
}


def test_threads_that_exit_callbacks_start_in_calls_let_the_interpreter_exit_with_its_code(standin_factory, spawn):
    standin = standin_factory()
    silent = standin_factory(SILENT_SCENARIO)
    names = sorted(STARTED_AT_EXIT)
    children = []
    for name in names:
        call, daemon, joined = STARTED_AT_EXIT[name]
        children.append(spawn(PRELUDE + STARTED_AT_EXIT_CHILD,
                              settings_for(address=standin.address, silent=silent.address, call=call, daemon=daemon,
                                           joined=joined, silent_timeout_ms=int(scaled(0.2) * 1000))))
    outcomes = dict(zip(names, [(child.outcome(60), child.output) for child in children]))
    assert outcomes == {name: ("exit status 4", "callback ended\n") for name in names}, explain(children)


# --- sys.exit on another thread, and KeyboardInterrupt ------------------------------------------

SIGNAL_CHILD = PRELUDE + """
silent_client = made(settings["silent"], query_timeout_ms=settings["silent_timeout_ms"])
calling = threading.Event()


def waits_in_calls():
    while True:
        calling.set()
        silent_client.connect()
        silent_client.disconnect()


threading.Thread(target=waits_in_calls, daemon=True).start()
assert calling.wait(settings["bound_s"])
time.sleep(settings["settle_s"])
if settings["main"] == "sys.exit on another thread":
    exiting = threading.Thread(target=sys.exit, args=(9,))
    exiting.start()
    exiting.join()
    print("the thread's sys.exit ended only that thread", flush=True)
    sys.exit(4)
# A SIGINT while the main thread sleeps, or waits in a call of its own.
threading.Timer(settings["settle_s"], os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    if settings["main"].startswith("in a call"):
        own = made(settings["silent"], query_timeout_ms=settings["main_timeout_ms"])
        own.connect()
    time.sleep(settings["bound_s"])
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
    if not settings["main"].endswith("uncaught"):
        sys.exit(6)
    raise
"""

SIGNALS = {
    "sys.exit on another thread": ("exit status 4", "the thread's sys.exit ended only that thread\n"),
    "sleeps, caught": ("exit status 6", "KeyboardInterrupt\n"),
    "sleeps, uncaught": ("SIGINT", "KeyboardInterrupt\n"),
    "in a call, caught": ("exit status 6", "KeyboardInterrupt\n"),
    "in a call, uncaught": ("SIGINT", "KeyboardInterrupt\n"),
}


def test_a_keyboard_interrupt_or_a_threads_sys_exit_ends_the_interpreter_as_plain_python_does(
        standin_factory, spawn):
    silent = standin_factory(SILENT_SCENARIO)
    names = sorted(SIGNALS)
    children = [spawn(SIGNAL_CHILD, settings_for(silent=silent.address, main=name,
                                                 silent_timeout_ms=int(scaled(0.2) * 1000),
                                                 main_timeout_ms=int(scaled(1) * 1000)))
                for name in names]
    outcomes = {name: (child.outcome(60), child.output) for name, child in zip(names, children)}
    assert outcomes == SIGNALS, explain(children)
    # Only the uncaught KeyboardInterrupt is told, once.
    tracebacks = {name: child.errors.count("Traceback") for name, child in zip(names, children)}
    assert tracebacks == {name: int(SIGNALS[name][0] == "SIGINT") for name in names}, explain(children)


# --- Daemon threads destroying clients whose servers are gone -----------------------------------

DROP_CHILD = PRELUDE + """
import pathlib
folder = pathlib.Path(settings["folder"])
held = [connected(address, settings["window_s"]) for address in settings["addresses"]]
(folder / "connected").touch()
wait_for((folder / "server stopped").exists, "the servers to stop")
wait_for(lambda: all(c.get_status() != TavikClient.connected for c in held), "the clients to start reconnecting")
dropping = threading.Barrier(len(held) + 1)


def drop(index):
    client = held[index]
    held[index] = None
    dropping.wait()
    del client  # waits out the reconnect window


for index in range(len(held)):
    threading.Thread(target=drop, args=(index,), daemon=True).start()
dropping.wait()
time.sleep(settings["settle_s"])
sys.exit(settings["exit_code"])
"""


@pytest.mark.parametrize("clients", [1, 4])
def test_the_interpreter_exits_while_daemon_threads_destroy_clients_with_a_long_reconnect_window(
        clients, standin_factory, spawn, tmp_path):
    servers = [standin_factory() for _ in range(clients)]
    child = spawn(DROP_CHILD, settings_for(addresses=[server.address for server in servers], folder=str(tmp_path),
                                           window_s=300, exit_code=5, query_timeout_ms=int(scaled(0.2) * 1000)))

    def connected():
        assert child.running(), "the child ended before its clients connected: " + child.errors
        return (tmp_path / "connected").exists()

    wait_until(connected, 60, "the child's clients to connect")
    for server in servers:
        server.stop()
    (tmp_path / "server stopped").touch()
    assert outcomes_of([child], 60) == [("exit status 5", False)], explain([child])
