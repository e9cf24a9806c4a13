"""Forks that do not come from a quiet main thread: a side thread forks while the main thread waits
in the library for room in a full queue; a child holding the clients it inherited in a reference
cycle collects them and forks again; a fork-context multiprocessing pool basecalls beside the
parent. Each child's inherited clients answer as clients without a connection, its own clients
basecall, it ends in time, and the parent's clients go on: every read passed before, during and
after the forks comes back once, called as the stand-in calls it. No thread of the parent connects
(so none logs) at the forks. Each run is a fresh interpreter with stand-ins of its own."""
import json
import os

import pytest

from conftest import scaled
from fork_scripts import FORK_HELPERS, INHERITED_ANSWERS

THREADED_FORK = FORK_HELPERS + """
import threading


def answers_of(clients):
    # Every inherited client's answers, with its text and what the child's state report names.
    return [dict(inherited_answers(client), repr=repr(client),
                 names_a_client="TavikClient" in client.get_internal_state()) for client in clients]


def own_client_basecalls(first):
    own = connected(2)
    pass_all(own, range(first, first + 10))
    collect_called(own, list(range(first, first + 10)))
    assert own.disconnect() == TavikClient.success


def wait_for_child(pid):
    deadline = time.monotonic() + settings["bound_s"]
    while True:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.01)


def side_thread_forks():
    # The main thread passes reads into a full queue of a slow server's client (it waits there for
    # room) while a side thread forks; the child goes on on that thread.
    slow = made(1, settings["slow_address"], max_reads_queued=2)
    assert slow.connect() == TavikClient.success, slow.get_error_message()
    busy = connected(3)
    pass_all(busy, range(1, 21))
    never = made(2)
    inherited = [slow, busy, never]
    waiting = threading.Event()
    outcome = {}

    def fork_from_here():
        waiting.wait()
        pid = os.fork()
        if pid == 0:
            (folder / "answers.json").write_text(json.dumps(answers_of(inherited)))
            own_client_basecalls(300)
            if settings["ending"] == "os._exit":
                os._exit(settings["child_code"])
            if settings["ending"] == "sys.exit":
                sys.exit(settings["child_code"])  # ends this thread only: the child's last one
            return  # the thread ends: the child's last thread, so the process ends
        outcome["status"] = wait_for_child(pid)

    side = threading.Thread(target=fork_from_here)
    side.start()
    passed = []
    tag = 100
    while side.is_alive():
        waiting.set()
        if slow.pass_read(make_read(tag), settings["pass_wait_ms"]) == TavikClient.read_accepted:
            passed.append(tag)
            tag += 1
    side.join()
    (folder / "child status").write_text(str(outcome["status"]))
    pass_all(slow, range(tag, tag + 3))
    collect_called(slow, passed + list(range(tag, tag + 3)))
    collect_called(busy, list(range(1, 21)))
    print("parent done", flush=True)


def cycle_and_grandchild():
    # The inherited clients are held in reference cycles, which only the collector frees; the
    # child collects them, makes a client with reads in flight and forks again.
    class Holder:
        pass

    holders = []
    for index, num_threads in enumerate((1, 4)):
        holder = Holder()
        holder.itself = holder
        holder.client = connected(num_threads)
        pass_all(holder.client, range(index * 100 + 1, index * 100 + 11))
        holders.append(holder)
    gc.disable()
    pid = os.fork()
    if pid == 0:
        gc.enable()
        answers = answers_of([holder.client for holder in holders])
        del holder
        holders.clear()
        gc.collect()
        own = connected(2)
        pass_all(own, range(500, 510))
        grandchild = os.fork()
        if grandchild == 0:
            answers += answers_of([own])
            (folder / "answers.json").write_text(json.dumps(answers))
            own_client_basecalls(600)
            sys.exit(settings["child_code"])
        (folder / "grandchild status").write_text(str(wait_for_child(grandchild)))
        collect_called(own, list(range(500, 510)))
        sys.exit(settings["child_code"])
    (folder / "child status").write_text(str(wait_for_child(pid)))
    gc.enable()
    for index, holder in enumerate(holders):
        collect_called(holder.client, list(range(index * 100 + 1, index * 100 + 11)))
    print("parent done", flush=True)


def basecall_in_a_worker(first):
    own_client_basecalls(first)
    return first


def pool_beside_the_parent():
    # A fork-context pool's workers basecall with clients of their own while the parent's client
    # has reads in flight.
    import multiprocessing
    client = connected(2)
    pass_all(client, range(1, 21))
    with multiprocessing.get_context("fork").Pool(3) as pool:
        firsts = pool.map_async(basecall_in_a_worker, [1000, 2000, 3000, 4000])
        pass_all(client, range(21, 41))
        (folder / "pool").write_text(json.dumps(firsts.get(settings["bound_s"])))
    collect_called(client, list(range(1, 41)))
    print("parent done", flush=True)


if __name__ == "__main__":
    {"a side thread forks": side_thread_forks, "a cycle and a grandchild": cycle_and_grandchild,
     "a pool beside the parent": pool_beside_the_parent}[settings["case"]]()
"""

# What a child's calls on an inherited client of one, three or four library clients return beside
# INHERITED_ANSWERS.
def repr_of(num_threads):
    return "\n".join(["TavikClient(status=disconnected)"] * num_threads)


SIDE_THREAD_ENDINGS = {"os._exit": 9, "sys.exit": 0, "its thread ends": 0}


def settings_for(case, folder, standin_factory, **more):
    settings = {
        "case": case, "address": standin_factory().address, "folder": str(folder),
        "tests_folder": os.path.dirname(os.path.abspath(__file__)), "child_code": 7,
        "query_timeout_ms": int(scaled(2.5) * 1000), "pass_wait_ms": int(scaled(5) * 1000), "bound_s": scaled(30),
    }
    settings.update(more)
    return settings


def assert_answers(folder, num_threads):
    answers = json.loads((folder / "answers.json").read_text())
    expected = [dict(INHERITED_ANSWERS, repr=repr_of(n), names_a_client=False) for n in num_threads]
    assert answers == expected


def test_a_child_forked_from_a_side_thread_amid_a_wait(standin_factory, spawn, tmp_path):
    slow = standin_factory({"call_delay_ms": 300, "max_reads_in_flight": 4})
    runs = []
    for ending, code in sorted(SIDE_THREAD_ENDINGS.items()):
        folder = tmp_path / ending.replace(" ", "_")
        folder.mkdir()
        settings = settings_for("a side thread forks", folder, standin_factory, slow_address=slow.address,
                                ending=ending, child_code=code)
        runs.append((ending, code, folder, spawn(THREADED_FORK, settings)))
    for ending, code, folder, child in runs:
        outcome = child.outcome(120)
        assert (outcome, child.output) == ("exit status 0", "parent done\n"), "{}: {}\n{}".format(
            ending, outcome, child.errors)
        assert (folder / "child status").read_text() == str(code), ending
        assert_answers(folder, [1, 3, 2])


def test_a_child_frees_inherited_clients_in_cycles_and_forks_again(standin_factory, spawn, tmp_path):
    child = spawn(THREADED_FORK, settings_for("a cycle and a grandchild", tmp_path, standin_factory))
    outcome = child.outcome(120)
    assert (outcome, child.output) == ("exit status 0", "parent done\n"), "{}\n{}".format(outcome, child.errors)
    assert (tmp_path / "child status").read_text() == "7"
    assert (tmp_path / "grandchild status").read_text() == "7"
    assert_answers(tmp_path, [1, 4, 2])


def test_a_fork_pool_basecalls_beside_the_parent(standin_factory, spawn, tmp_path):
    child = spawn(THREADED_FORK, settings_for("a pool beside the parent", tmp_path, standin_factory))
    outcome = child.outcome(120)
    assert (outcome, child.output) == ("exit status 0", "parent done\n"), "{}\n{}".format(outcome, child.errors)
    assert json.loads((tmp_path / "pool").read_text()) == [1000, 2000, 3000, 4000]
