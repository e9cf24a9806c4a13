"""Fixtures of the Python tests: bounded waits scaled for slow machines, and stand-in servers
started on a free loopback port (the executable comes from TAVIK_STANDIN_SERVER)."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pytest


def scaled(seconds):
    """`seconds` times TAVIK_TEST_TIME_SCALE (1 when unset), for emulators and loaded machines."""
    return seconds * float(os.environ.get("TAVIK_TEST_TIME_SCALE", "1"))


def wait_until(predicate, seconds, what):
    """Calls `predicate` until it returns a true value or `seconds` (scaled) pass; fails the
    test naming `what` when it never does. Returns the predicate's value."""
    deadline = time.monotonic() + scaled(seconds)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail("timed out waiting for " + what)
        time.sleep(0.01)


class Standin:
    """One stand-in server process on 127.0.0.1, with an optional scenario (members replacing
    the standard scenario's) and a request log read back once the server has stopped."""

    def __init__(self, folder, scenario=None):
        executable = os.environ.get("TAVIK_STANDIN_SERVER")
        if not executable:
            pytest.skip("TAVIK_STANDIN_SERVER is not set")
        self._log_path = folder / "requests.jsonl"
        self._output = open(folder / "server.out", "w+")
        command = [executable, "--address", "tcp://127.0.0.1:0", "--request-log", str(self._log_path)]
        if scenario is not None:
            scenario_path = folder / "scenario.json"
            scenario_path.write_text(json.dumps(scenario))
            command += ["--scenario", str(scenario_path)]
        self._process = subprocess.Popen(command, stdout=self._output, stderr=subprocess.STDOUT)
        port = wait_until(self._bound_port, 30, "the stand-in server to listen")
        self.address = "127.0.0.1:" + port
        self.requests = None

    def _bound_port(self):
        if self._process.poll() is not None:
            pytest.fail("the stand-in server exited: " + self._read_output())
        found = re.search(r"listening on tcp://127\.0\.0\.1:(\d+)", self._read_output())
        return found.group(1) if found else None

    def _read_output(self):
        self._output.flush()
        self._output.seek(0)
        return self._output.read()

    def stop(self):
        """Stops the server (bounded) and reads its request log into `requests`."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=scaled(30))
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._output.close()
        if self.requests is None and self._log_path.exists():
            self.requests = [json.loads(line) for line in self._log_path.read_text().splitlines()]
        return self.requests


@pytest.fixture
def standin_factory(tmp_path):
    """Starts stand-in servers (each in a folder of its own) and stops them at the end."""
    servers = []

    def start(scenario=None):
        folder = tmp_path / "standin{}".format(len(servers))
        folder.mkdir()
        servers.append(Standin(folder, scenario))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def standin(standin_factory):
    """A stand-in server with the standard scenario."""
    return standin_factory()


# Every request to a silent server goes unanswered.
SILENT_SCENARIO = {"faults": [{"kind": "*", "first": 1, "times": 0, "action": "no_reply"}]}


@pytest.fixture
def silent_standin(standin_factory):
    """A stand-in server that never answers."""
    return standin_factory(SILENT_SCENARIO)


class Child:
    """A child interpreter running `script` with its settings as JSON in sys.argv[1], in a process
    group of its own: when it ends, or is killed, whatever is left in its group (what it forked and
    left running) is killed too, so that a test leaves no process behind. Its streams go to files,
    which a process left running cannot keep open: the child's end is seen when it comes."""

    def __init__(self, script, settings):
        self.output = ""
        self.errors = ""
        self._streams = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
        self._process = subprocess.Popen([sys.executable, "-c", script, json.dumps(settings)],
                                         stdout=self._streams[0], stderr=self._streams[1],
                                         start_new_session=True)

    def running(self):
        """Whether the child still runs (it is left unreaped: see _end_group)."""
        if self._process.returncode is not None:
            return False
        return os.waitid(os.P_PID, self._process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None

    def _end_group(self):
        # Kills what is left of the group, then reaps the child and reads its streams. The child,
        # unreaped until then, still holds the group's number: the signal cannot reach a group
        # that reused it.
        if self._process.returncode is None:
            try:
                os.killpg(self._process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self._process.wait()
        if self._streams:
            self.output, self.errors = [self._read(stream) for stream in self._streams]
            self._streams = []

    @staticmethod
    def _read(stream):
        stream.seek(0)
        text = stream.read().decode(errors="replace")
        stream.close()
        return text

    def end(self):
        """Kills the child and what it forked if they still run (a failed test does not wait for
        them)."""
        self._end_group()

    def outcome(self, bound_s):
        """How the child ended: "exit status N", the signal's name, or "no exit" when it still
        ran `bound_s` (scaled) seconds on, well after its waits would have ended; with
        ", terminate called" when its error output says so."""
        deadline = time.monotonic() + scaled(bound_s)
        while self.running():
            if time.monotonic() > deadline:
                self._end_group()
                return "no exit"
            time.sleep(0.01)
        self._end_group()
        code = self._process.returncode
        ending = signal.Signals(-code).name if code < 0 else "exit status {}".format(code)
        return ending + (", terminate called" if "terminate called" in self.errors else "")


@pytest.fixture
def spawn():
    """Starts child interpreters, Child(script, settings), and kills those still running at the end."""
    children = []

    def start(script, settings):
        children.append(Child(script, settings))
        return children[-1]

    yield start
    for child in children:
        child.end()
