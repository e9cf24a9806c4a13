"""The child interpreters the tests spawn leave nothing behind: a process a child forked and left
running is killed when the child ends, when it runs past its bound, or when the test ends it; and
a child's end is seen as it comes, though what it left running holds its output streams."""

import pytest

from conftest import wait_until

LEAVES_A_GRANDCHILD = """
import json, os, sys, time
settings = json.loads(sys.argv[1])
pid = os.fork()
if pid == 0:
    while True:  # hangs, holding the streams it inherited
        time.sleep(60)
with open(settings["pid_file"] + ".part", "w") as out:
    out.write(str(pid))
os.rename(settings["pid_file"] + ".part", settings["pid_file"])
if settings["hangs"]:
    while True:
        time.sleep(60)
print("parent done", flush=True)
"""


def stat_of(pid):
    """The state and start time of `pid`, or None once it is gone."""
    try:
        with open("/proc/{}/stat".format(pid)) as stat:
            text = stat.read()
    except FileNotFoundError:
        return None
    # The fields after the command name, which is in parentheses and may hold any character.
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], fields[19]


def runs(pid, started):
    """Whether the process `pid` that started at `started` still runs (not dead, not reused)."""
    stat = stat_of(pid)
    return stat is not None and stat[1] == started and stat[0] not in "ZX"


@pytest.mark.parametrize("ending, outcome, output", [
    ("exits", "exit status 0", "parent done\n"),
    ("hangs", "no exit", ""),
    ("is ended by the test", None, ""),
])
def test_what_a_child_left_running_is_killed(ending, outcome, output, spawn, tmp_path):
    pid_file = tmp_path / "grandchild"
    child = spawn(LEAVES_A_GRANDCHILD, {"pid_file": str(pid_file), "hangs": ending != "exits"})
    wait_until(pid_file.exists, 30, "the grandchild's pid")
    grandchild = int(pid_file.read_text())
    started = stat_of(grandchild)[1]
    if outcome is None:
        child.end()
    else:
        assert (child.outcome(2 if ending == "hangs" else 20), child.output) == (outcome, output), child.errors
    wait_until(lambda: not runs(grandchild, started), 10, "the grandchild to be killed")
