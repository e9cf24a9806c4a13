"""A process that has used clients and then forks: the child never hangs, whether it ends with
sys.exit, by falling off its script or with os._exit, drops the clients it inherited or calls
them; those answer as clients without a connection that cannot connect. The child's own clients
work and end as usual, and the parent's clients go on as if nothing happened: every read passed
before and after the fork comes back once, called as the stand-in calls it. Each run is a fresh
interpreter with a stand-in server of its own; runs go side by side."""
import json
import os

import pytest

from conftest import scaled
from fork_scripts import FORK_HELPERS, INHERITED_ANSWERS

FORK_CHILD = FORK_HELPERS + """
state = settings["inherited"]
inherited = made(settings["num_threads"])
if state != "never connected":
    assert inherited.connect() == TavikClient.success, inherited.get_error_message()
    if state == "reads in flight":
        pass_all(inherited, range(1, 21))
    elif state == "disconnected after use":
        pass_all(inherited, range(1, 21))
        collect_called(inherited, list(range(1, 21)))
        assert inherited.disconnect() == TavikClient.success

pid = os.fork()
if pid == 0:
    action = settings["child"]
    if action == "calls the inherited client":
        answers = inherited_answers(inherited)
        (folder / "answers.json").write_text(json.dumps(answers))
    elif action == "uses a client of its own":
        own = connected(2)
        pass_all(own, range(200, 220))
        collect_called(own, list(range(200, 220)))
        assert own.disconnect() == TavikClient.success
        del own
        gc.collect()
        (folder / "own client done").touch()
    elif action == "drops the inherited client":
        del inherited
        gc.collect()
        (folder / "dropped").touch()
    if settings["ending"] == "os._exit":
        os._exit(settings["child_code"])
    if settings["ending"] == "sys.exit":
        sys.exit(settings["child_code"])
    # "falls off its script": the parent's code below must not run here.
    settings["child_code"] = 0
else:
    deadline = time.monotonic() + settings["bound_s"]
    while True:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            break
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("the child hung", flush=True)
            sys.exit(3)
        time.sleep(0.01)
    (folder / "child status").write_text(str(os.waitstatus_to_exitcode(status)))
    # The parent's clients go on: the reads passed before the fork and new ones all come back.
    if state == "never connected":
        assert inherited.connect() == TavikClient.success, inherited.get_error_message()
    elif state == "disconnected after use":
        assert inherited.connect() == TavikClient.success, inherited.get_error_message()
    pass_all(inherited, range(21, 41))
    before = list(range(1, 21)) if state == "reads in flight" else []
    collect_called(inherited, before + list(range(21, 41)))
    assert inherited.disconnect() == TavikClient.success
    print("parent done", flush=True)
"""

INHERITED = ["connected", "reads in flight", "disconnected after use", "never connected"]
CHILD_ACTIONS = ["nothing", "drops the inherited client", "calls the inherited client", "uses a client of its own"]
ENDINGS = {"sys.exit": 7, "falls off its script": 0, "os._exit": 9}


@pytest.mark.parametrize("ending", sorted(ENDINGS))
@pytest.mark.parametrize("action", CHILD_ACTIONS)
def test_a_forked_child_never_hangs_and_the_parent_goes_on(action, ending, standin_factory, spawn, tmp_path):
    runs = []
    for index, state in enumerate(INHERITED):
        folder = tmp_path / "run{}".format(index)
        folder.mkdir()
        settings = {
            "address": standin_factory().address, "folder": str(folder), "inherited": state,
            "tests_folder": os.path.dirname(os.path.abspath(__file__)),
            "num_threads": 1 + index % 2, "child": action, "ending": ending, "child_code": ENDINGS[ending],
            "query_timeout_ms": int(scaled(2.5) * 1000), "pass_wait_ms": int(scaled(5) * 1000),
            "bound_s": scaled(30),
        }
        runs.append((state, folder, spawn(FORK_CHILD, settings)))
    for state, folder, child in runs:
        outcome = child.outcome(90)
        assert (outcome, child.output) == ("exit status 0", "parent done\n"), \
            "{}: {}\n{}".format(state, outcome, child.errors)
        assert (folder / "child status").read_text() == str(ENDINGS[ending]), state
        if action == "calls the inherited client":
            assert json.loads((folder / "answers.json").read_text()) == INHERITED_ANSWERS, state
        elif action == "uses a client of its own":
            assert (folder / "own client done").exists(), state
        elif action == "drops the inherited client":
            assert (folder / "dropped").exists(), state
