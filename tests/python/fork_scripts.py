"""The start of the scripts the fork tests run in fresh interpreters (their settings as JSON in
sys.argv[1]): reads that follow from their tag, clients of the test's stand-ins, passing reads and
collecting them called as the stand-in calls them, and the answers of a client made in another
process; with what such a client answers."""

FORK_HELPERS = """
import gc, json, os, pathlib, sys, time
import numpy as np
from tavik_pyclient import TavikClient

settings = json.loads(sys.argv[1])
sys.path.insert(0, settings["tests_folder"])
from standin_call import expected_call  # noqa: E402
folder = pathlib.Path(settings["folder"])
CONFIG = "dna_standin_fast"


def make_read(tag, samples=2000):
    signal = (np.arange(samples, dtype=np.int64) * 7919 + tag * 104729) % 65536 - 32768
    return {"read_tag": tag, "read_id": "read-{}".format(tag), "daq_offset": 4.5, "daq_scaling": 0.25,
            "raw_data": signal.astype(np.int16)}


def made(num_threads=1, address=None, **extra_params):
    client = TavikClient(address or settings["address"], CONFIG, num_threads)
    params = {"query_timeout": settings["query_timeout_ms"], "reconnect_timeout": 0, "client_name": "fork"}
    params.update(extra_params)
    assert client.set_params(params) == TavikClient.success
    return client


def connected(num_threads=1):
    client = made(num_threads)
    assert client.connect() == TavikClient.success, client.get_error_message()
    return client


def pass_all(client, tags):
    for tag in tags:
        assert client.pass_read(make_read(tag), settings["pass_wait_ms"]) == TavikClient.read_accepted, tag


def collect_called(client, tags):
    # Every read of `tags` back once, called as the stand-in calls it (within the bound).
    stride = client.get_basecalling_config()[0]["model_stride"]
    seen = []
    deadline = time.monotonic() + settings["bound_s"]
    while len(seen) < len(tags):
        assert time.monotonic() < deadline, "reads missing: {}".format(sorted(set(tags) - set(seen)))
        for group in client.get_completed_reads():
            for read in group:
                tag = read["read_tag"]
                assert read["datasets"]["sequence"] == expected_call(make_read(tag), stride)[0], tag
                seen.append(tag)
        time.sleep(0.01)
    assert sorted(seen) == sorted(tags)


def inherited_answers(client):
    # What a client made in another process answers to every call, as text.
    return {
        "get_status": str(client.get_status()),
        "get_error_message": client.get_error_message(),
        "pass_read": str(client.pass_read(make_read(100), 1)),
        "pass_reads": str(client.pass_reads([make_read(101)], 1)),
        "get_completed_reads": client.get_completed_reads(),
        "finish": str(client.finish(1)),
        "disconnect": str(client.disconnect()),
        "set_params": str(client.set_params({"client_name": "child"})),
        "connect": str(client.connect()),
        "get_basecalling_config": str(client.get_basecalling_config()),
        "get_alignment_sam_header": str(client.get_alignment_sam_header()),
    }


"""

# What an inherited client answers in the child: a client without a connection that cannot
# connect (connect and the setters fail).
INHERITED_ANSWERS = {
    "get_status": "status.disconnected",
    "get_error_message": "",
    "pass_read": "pass_read_result.not_accepting_reads",
    "pass_reads": "pass_read_result.not_accepting_reads",
    "get_completed_reads": [],
    "finish": "result.no_connection",
    "disconnect": "result.no_connection",
    "set_params": "result.failed",
    "connect": "result.failed",
    "get_basecalling_config": "({}, <result.no_connection: 1>)",
    "get_alignment_sam_header": "('', <result.no_connection: 1>)",
}
