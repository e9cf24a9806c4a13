"""TavikClient against the stand-in server: the rotation over the library clients, connect with
its rollback, the folded results of finish and disconnect, called reads with their SAM records,
the reads a disconnect leaves to be collected, and the interpreter lock released while the
library waits, dropping a client included; what a connect still loading, or refused, answers."""
import logging
import pydoc
import threading
import time

import pytest

import tavik_pyclient
from client_helpers import CONFIG, collect, connected_client, make_client, make_read
from conftest import scaled, wait_until
from documentation import fold, header_comment, help_text
from standin_call import expected_call, expected_mod_probs

TavikClient = tavik_pyclient.TavikClient
MODS_CONFIG = "test_mods"
ALIGN_REF = "/standin/ref/lambda.mmi"
SAM_KEY = "alignment_sam_record"


def model_stride(client):
    config, result = client.get_basecalling_config()
    assert result == TavikClient.success
    return config["model_stride"]


def check_call(called, passed, stride):
    """The returned read is the stand-in's call of the read that was passed."""
    assert called["read_tag"] == passed["read_tag"]
    assert called["metadata"]["read_id"] == passed["read_id"]
    assert called["metadata"]["strand_id"] == passed["read_id"]
    sequence, qstring = expected_call(passed, stride)
    assert called["datasets"]["sequence"] == sequence
    assert called["datasets"]["qstring"] == qstring


def connection_serial(connection_id):
    """The stand-in numbers its connections in the order they were made."""
    return int(connection_id.rsplit("-", 1)[1])


def client_of_each_read(requests):
    """Read tag -> index of the library client that sent it (clients connect in index order)."""
    sent = {r["read_tag"]: r["connection_id"] for r in requests
            if r["kind"] in ("PASS_FIRST_RAW_BLOCK", "PASS_READ_BATCH")}
    order = sorted({r["connection_id"] for r in requests if r["connection_id"]}, key=connection_serial)
    return {tag: order.index(connection) for tag, connection in sent.items()}


@pytest.mark.parametrize("num_threads", [0, 101, -1])
def test_client_count_outside_1_to_100_is_refused(num_threads):
    with pytest.raises(RuntimeError, match="Invalid number of worker threads specified."):
        TavikClient("127.0.0.1:1", CONFIG, num_threads)


def test_one_and_a_hundred_clients_are_made():
    for count in (1, 100):
        client = TavikClient("127.0.0.1:1", CONFIG, count)
        assert repr(client).splitlines() == ["TavikClient(status=disconnected)"] * count
    # The address and the configuration name also come as bytes.
    client = TavikClient(b"127.0.0.1:1", bytearray(CONFIG.encode()), num_threads=3)
    # One state text per client, each naming the registered client.
    assert client.get_internal_state().count('"TavikClient"') == 3


def test_queries_before_any_connect():
    client = TavikClient("127.0.0.1:1", CONFIG, 2)
    assert client.get_status() == TavikClient.disconnected
    assert client.get_error_message() == ""
    assert client.get_basecalling_config() == ({}, TavikClient.no_connection)
    assert client.get_alignment_sam_header() == ("", TavikClient.no_connection)
    assert client.finish() == TavikClient.no_connection
    assert client.disconnect() == TavikClient.no_connection


def test_argument_checks_come_in_their_order():
    client = TavikClient("127.0.0.1:1", CONFIG, 2)
    # An invalid read is refused before the wait is looked at.
    assert client.pass_read({"read_tag": 1}, -1) == TavikClient.bad_read
    assert client.pass_reads([make_read(1), {"read_tag": 2}], -1) == TavikClient.bad_read
    with pytest.raises(ValueError, match="wait_duration_ms. Must be greater than or equal to zero."):
        client.pass_read(make_read(1), -1)
    with pytest.raises(RuntimeError, match="Negative timeout specified for finish"):
        client.finish(-1)
    with pytest.raises(TypeError):
        client.pass_read([make_read(1)])
    with pytest.raises(TypeError):
        client.pass_reads(make_read(1))
    # Items that are not dicts go through dict(), whose error reaches the caller.
    with pytest.raises(TypeError):
        client.pass_reads([5])
    assert client.pass_reads([list(make_read(1).items())]) == TavikClient.not_accepting_reads


# The return annotation of each method's signature, the first line of its help text.
RETURN_TYPES = {
    "set_params": "tavik_pyclient.TavikClient.result",
    "get_status": "tavik_pyclient.TavikClient.status",
    "get_error_message": "str",
    "get_internal_state": "str",
    "connect": "tavik_pyclient.TavikClient.result",
    "pass_read": "tavik_pyclient.TavikClient.pass_read_result",
    "pass_reads": "tavik_pyclient.TavikClient.pass_read_result",
    "get_completed_reads": "list",
    "finish": "tavik_pyclient.TavikClient.result",
    "disconnect": "tavik_pyclient.TavikClient.result",
    "get_basecalling_config": "tuple",
    "get_alignment_sam_header": "tuple",
    "__repr__": "str",
}


def test_help_text_names_python_types():
    for method, returned in RETURN_TYPES.items():
        signature = getattr(TavikClient, method).__doc__.splitlines()[0]
        assert signature.startswith(method + "(self: tavik_pyclient.TavikClient"), signature
        assert signature.endswith(") -> " + returned), signature
    assert TavikClient.finish.__doc__.startswith(
        "finish(self: tavik_pyclient.TavikClient, timeout: int = 0) -> tavik_pyclient.TavikClient.result\n")
    # No C++ name anywhere in the class's help.
    assert "::" not in pydoc.render_doc(TavikClient, renderer=pydoc.plaintext)


def internal_timeout(client):
    """The query time-out the state report shows."""
    return client.get_internal_state().split('"m_timeout": ')[1].split(",")[0]


@pytest.mark.parametrize("params", [
    {"client_name": 5},                              # a string parameter given a number
    {"client_name": None},
    {"query_timeout": 500, "no_such_key": 1},        # an unknown key after a valid one
    {"query_timeout": 500, "priority": 0},           # a priority that is not a read_priority
    {"query_timeout": -1},
    {"barcode_kits": ["A", 3]},
])
def test_refused_parameters_change_nothing(params):
    client = TavikClient("127.0.0.1:1", CONFIG, 2)
    before = internal_timeout(client)
    assert client.set_params(params) == TavikClient.failed
    assert internal_timeout(client) == before
    assert client.set_params({"query_timeout": 500, "priority": TavikClient.high_priority}) == TavikClient.success
    assert internal_timeout(client) == "500"


def test_passes_go_to_the_clients_in_turn_and_each_read_returns_its_call(standin):
    client = connected_client(standin, num_threads=3)
    stride = model_stride(client)
    reads = {tag: make_read(tag) for tag in range(10)}
    wait_ms = int(scaled(10) * 1000)
    # (what is passed, its result, the client that takes it): an invalid read takes no turn, an
    # empty list does.
    steps = [
        (0, TavikClient.read_accepted, 0), (1, TavikClient.read_accepted, 1),
        (2, TavikClient.read_accepted, 2), ({"read_tag": 99}, TavikClient.bad_read, None),
        (3, TavikClient.read_accepted, 0), (4, TavikClient.read_accepted, 1),
        ([], TavikClient.read_accepted, 2),
        (5, TavikClient.read_accepted, 0), (6, TavikClient.read_accepted, 1),
        ([7, 8], TavikClient.read_accepted, 2), (9, TavikClient.read_accepted, 0),
    ]
    for passed, result, _ in steps:
        if passed == 3:
            with pytest.raises(ValueError):  # a valid read with a negative wait takes no turn either
                client.pass_read(reads[3], -1)
        if isinstance(passed, list):
            assert client.pass_reads([reads[tag] for tag in passed], wait_ms) == result
        else:
            assert client.pass_read(reads[passed] if isinstance(passed, int) else passed, wait_ms) == result

    returned = {read["read_tag"]: read for read in collect(client, len(reads))}
    assert sorted(returned) == sorted(reads)
    for tag, read in reads.items():
        check_call(returned[tag], read, stride)
        assert SAM_KEY not in returned[tag]["metadata"]
    assert client.finish(int(scaled(60))) == TavikClient.success
    assert client.get_completed_reads() == []

    # A batch is logged under its first read's tag.
    expected = {passed if isinstance(passed, int) else passed[0]: taker
                for passed, _, taker in steps if taker is not None and passed != []}
    assert client_of_each_read(standin.stop()) == expected


@pytest.mark.parametrize("num_threads", [1, 2])
def test_a_list_passed_again_is_refused_until_its_reads_are_collected(standin, num_threads):
    client = connected_client(standin, num_threads)
    reads = [make_read(tag) for tag in (1, 2, 3)]
    wait_ms = int(scaled(10) * 1000)
    # Each internal client in turn takes the list once; the one that holds its tags refuses it.
    for _ in range(num_threads):
        assert client.pass_reads(reads, wait_ms) == TavikClient.read_accepted
    assert client.pass_reads(reads, wait_ms) == TavikClient.bad_read
    assert [read["read_tag"] for read in reads] == [1, 2, 3]  # the list as it was
    returned = collect(client, len(reads) * num_threads)
    assert sorted(read["read_tag"] for read in returned) == sorted([1, 2, 3] * num_threads)
    assert client.pass_reads(reads, wait_ms) == TavikClient.read_accepted
    assert client.disconnect() == TavikClient.success


@pytest.mark.parametrize("failing_client", [0, 2])
def test_a_failed_connect_disconnects_the_clients_connected_before_it(standin_factory, failing_client):
    refusal = "refused by the test"
    server = standin_factory({"faults": [
        {"kind": "CONNECT", "first": failing_client + 1, "times": 1, "action": "bad_request", "text": refusal}]})
    client = make_client(server, num_threads=3)

    assert client.connect() == TavikClient.bad_request
    message = client.get_error_message()
    assert refusal in message and "\n" not in message
    lines = ["TavikClient(status=disconnected)"] * 3
    lines[failing_client] = "TavikClient(status=error, {})".format(message)
    assert repr(client).splitlines() == lines
    # Parameters wait until every client is disconnected, not only the first.
    assert client.set_params({}) == TavikClient.already_connected

    # Folded: the first client's code, replaced by each later one that is not success.
    if failing_client == 2:
        assert client.finish(1) == TavikClient.failed            # no_connection, no_connection, failed
        assert client.disconnect() == TavikClient.no_connection  # no_connection, no_connection, success
    else:
        assert client.finish(1) == TavikClient.no_connection     # failed, no_connection, no_connection
        assert client.disconnect() == TavikClient.no_connection  # success, no_connection, no_connection
    assert repr(client).splitlines() == ["TavikClient(status=disconnected)"] * 3
    assert client.set_params({}) == TavikClient.success

    requests = server.stop()
    connects = [r for r in requests if r["kind"] == "CONNECT"]
    disconnects = [r for r in requests if r["kind"] == "DISCONNECT"]
    assert len(connects) == failing_client + 1, "the clients after the failing one are not touched"
    # Only the clients connected before the failing one say goodbye, in index order.
    connected = sorted({r["connection_id"] for r in requests if r["connection_id"]}, key=connection_serial)
    assert [r["connection_id"] for r in disconnects] == connected[:failing_client]


NO_SEQ_INDEX = "/standin/ref/no_seq.mmi"


@pytest.mark.parametrize("scenario,params,name,value", [
    # A full alignment needs an index that holds its sequences.
    (None, {"align_ref": NO_SEQ_INDEX, "align_type": "full"}, "align_index_no_seq", 10),
    # The configuration never finishes loading.
    ({"configs": [{"name": CONFIG, "load": {"loading_replies": 1000000}}]}, {"server_file_load_timeout": 1},
     "file_load_timeout", 11),
])
def test_connect_failures_with_their_own_result_members(standin_factory, scenario, params, name, value):
    client = make_client(standin_factory(scenario), **params)
    result = client.connect()
    assert result == getattr(TavikClient, name)
    assert (int(result), result.name, repr(result)) == (value, name, "<result.{}: {}>".format(name, value))
    assert "[{}]".format(name) in client.get_error_message()
    assert client.get_status() == TavikClient.error_state


def test_finish_reports_a_client_whose_reads_did_not_come_back(standin_factory):
    server = standin_factory({"call_delay_ms": 600000})
    client = connected_client(server, num_threads=3)
    assert client.pass_read(make_read(1), int(scaled(10) * 1000)) == TavikClient.read_accepted
    # not_ready, success, success
    assert client.finish(1) == TavikClient.not_ready


# A configuration with base modifications: 5mC in a CpG context.
MODS_SCENARIO = {"configs": [{"name": MODS_CONFIG, "mod_alphabet": "ACZGT", "mod_long_names": "5mC",
                              "mod_context": "_:XG:_:_"}]}

# The same, with the base modifications sent whatever the client asks for.
MODS_SENT_SCENARIO = dict(MODS_SCENARIO, ignore_pull_flags=True)

SAM_CASES = [
    # (scenario, config, extra parameters, the SAM key expected)
    (None, CONFIG, {}, False),
    (None, CONFIG, {"move_and_trace_enabled": True}, False),
    (MODS_SCENARIO, MODS_CONFIG, {}, False),
    (MODS_SCENARIO, MODS_CONFIG, {"move_and_trace_enabled": True}, True),
    # move_and_trace_enabled decides, even when the server sends base modifications unasked.
    (MODS_SENT_SCENARIO, MODS_CONFIG, {}, False),
    (MODS_SENT_SCENARIO, MODS_CONFIG, {"move_and_trace_enabled": True}, True),
    (None, CONFIG, {"align_ref": ALIGN_REF}, True),
]


@pytest.mark.parametrize("scenario,config,params,with_sam", SAM_CASES)
def test_sam_records_come_only_with_alignment_or_base_modification_data(standin_factory, scenario, config,
                                                                        params, with_sam):
    client = connected_client(standin_factory(scenario), 2, config, **params)
    stride = model_stride(client)
    reads = [make_read(tag) for tag in (1, 2)]
    for read in reads:
        assert client.pass_read(read, int(scaled(10) * 1000)) == TavikClient.read_accepted
    returned = {read["read_tag"]: read for read in collect(client, len(reads))}
    for read in reads:
        called = returned[read["read_tag"]]
        check_call(called, read, stride)
        datasets = called["datasets"]
        assert with_sam == ("align_results" in datasets or "base_mod_probs" in datasets)
        if not with_sam:
            assert SAM_KEY not in called["metadata"]
            continue
        records = [line.split("\t") for line in called["metadata"][SAM_KEY].split("\n")]
        assert all(fields[0] == read["read_id"] for fields in records)
        if "align_results" in datasets:
            assert len(records) == len(datasets["align_results"])
        else:
            assert len(records) == 1
            assert records[0][9] == datasets["sequence"]
            assert any(field.startswith("MM:Z:") for field in records[0][11:])
    if "align_ref" in params:
        header, result = client.get_alignment_sam_header()
        assert result == TavikClient.success and header.startswith("@HD")
    assert client.disconnect() == TavikClient.success


def test_a_read_without_sam_records_is_still_returned(standin_factory, caplog):
    client = connected_client(standin_factory(MODS_SCENARIO), 1, MODS_CONFIG, move_and_trace_enabled=True)
    # A tab in the read name cannot go into a SAM record; the read itself is fine.
    reads = [make_read(1), make_read(2, read_id="read\twith tab"), make_read(3)]
    assert client.pass_reads(reads, int(scaled(10) * 1000)) == TavikClient.read_accepted
    assert client.finish(int(scaled(60))) == TavikClient.success
    with caplog.at_level(logging.ERROR, logger="tavik_pyclient"):
        groups = client.get_completed_reads()  # all three in one call
    returned = {group[0]["read_tag"]: group[0] for group in groups}
    assert sorted(returned) == [1, 2, 3]
    assert SAM_KEY in returned[1]["metadata"] and SAM_KEY in returned[3]["metadata"]
    assert SAM_KEY not in returned[2]["metadata"]
    assert "sequence" in returned[2]["datasets"]
    errors = [r for r in caplog.records if r.name == "tavik_pyclient" and r.levelno == logging.ERROR]
    assert len(errors) == 1 and "read\twith tab" in errors[0].getMessage()


def test_an_aligned_read_keeps_the_server_records_with_a_tab_in_its_id(standin_factory, caplog):
    client = connected_client(standin_factory(MODS_SCENARIO), 1, MODS_CONFIG, align_ref=ALIGN_REF,
                              move_and_trace_enabled=True)
    assert client.pass_read(make_read(1, read_id="read\twith tab"), int(scaled(10) * 1000)) == TavikClient.read_accepted
    with caplog.at_level(logging.ERROR, logger="tavik_pyclient"):
        called = collect(client, 1)[0]
    # The server's text names the read as it was sent: the tab stays, nothing is logged.
    records = called["metadata"][SAM_KEY].split("\n")
    assert len(records) == len(called["datasets"]["align_results"])
    assert all(record.startswith("read\twith tab\t") for record in records)
    assert not [r for r in caplog.records if r.name == "tavik_pyclient"]
    assert client.disconnect() == TavikClient.success


# Base modifications without a calling context: a base is listed where its probability reaches
# the threshold, 5 % of the 0..256 scale (12.8, truncated to 12).
NO_CONTEXT_SCENARIO = {"configs": [{"name": MODS_CONFIG, "mod_alphabet": "ACmGT", "mod_long_names": "5mC"}]}
MOD_THRESHOLD = 12
MOD_COLUMN = 2  # 5mC, the channel after C


def expected_mod_tags(sequence, probabilities):
    """The MM and ML tags of a call without calling context, recomputed from its probabilities."""
    skips, values, skip = [], [], 0
    for base, row in zip(sequence, probabilities):
        if base != "C":
            continue
        if row[MOD_COLUMN] >= MOD_THRESHOLD:
            skips.append(skip)
            values.append(row[MOD_COLUMN])
            skip = 0
        else:
            skip += 1
    return ("MM:Z:C+m." + "".join(",{}".format(s) for s in skips) + ";",
            "ML:B:C" + "".join(",{}".format(v) for v in values))


def test_sam_records_list_the_modified_bases_from_the_threshold_up(standin_factory):
    client = connected_client(standin_factory(NO_CONTEXT_SCENARIO), 1, MODS_CONFIG, move_and_trace_enabled=True)
    stride = model_stride(client)

    # A read with C probabilities just below and at the threshold, and between it and ten times it.
    def c_probabilities(read):
        sequence = expected_call(read, stride)[0]
        rows = expected_mod_probs(read, stride, len("ACmGT"))
        return {row[MOD_COLUMN] for base, row in zip(sequence, rows) if base == "C"}

    read = next(read for read in (make_read(tag, samples=4000) for tag in range(1, 2000))
                if {MOD_THRESHOLD - 1, MOD_THRESHOLD} <= c_probabilities(read)
                and any(MOD_THRESHOLD < p < 10 * MOD_THRESHOLD for p in c_probabilities(read)))
    assert client.pass_read(read, int(scaled(10) * 1000)) == TavikClient.read_accepted
    called = collect(client, 1)[0]
    check_call(called, read, stride)
    fields = called["metadata"][SAM_KEY].split("\t")
    sequence = called["datasets"]["sequence"]
    tags = [field for field in fields[11:] if field.startswith(("MM:", "ML:"))]
    assert tags == list(expected_mod_tags(sequence, expected_mod_probs(read, stride, len("ACmGT"))))
    assert client.disconnect() == TavikClient.success


def reverse_complement(bases):
    return bases[::-1].translate(str.maketrans("ACGT", "TGCA"))


def modified_positions(mm_tag, ml_tag, sequence):
    """(position, probability) of each base the MM and ML tags list, found in the called
    sequence; fails when a tag lists a base the sequence does not hold."""
    body = mm_tag[len("MM:Z:"):].rstrip(";")
    base, skips = body.split(",", 1)[0], [int(skip) for skip in body.split(",")[1:]]
    candidates = [position for position, b in enumerate(sequence) if b == base[0]]
    probabilities = [int(value) for value in ml_tag[len("ML:B:C,"):].split(",") if value]
    assert len(probabilities) == len(skips)
    listed, index = [], -1
    for skip in skips:
        index += skip + 1
        assert index < len(candidates), "MM lists a base beyond the sequence"
        listed.append(candidates[index])
    return list(zip(listed, probabilities))


def test_primary_record_holds_the_whole_read_its_tags_describe(standin_factory):
    pysam = pytest.importorskip("pysam")
    client = connected_client(standin_factory(MODS_SCENARIO), 1, MODS_CONFIG, align_ref=ALIGN_REF,
                              move_and_trace_enabled=True)
    stride = model_stride(client)
    header, result = client.get_alignment_sam_header()
    assert result == TavikClient.success
    header = pysam.AlignmentHeader.from_text(header)
    reads = [make_read(tag, samples=3000) for tag in range(1, 9)]
    assert client.pass_reads(reads, int(scaled(10) * 1000)) == TavikClient.read_accepted
    strands = set()
    for called in collect(client, len(reads)):
        sequence = called["datasets"]["sequence"]
        primary = called["metadata"][SAM_KEY].split("\n")[0]
        fields = primary.split("\t")
        tags = {field[:2]: field for field in fields[11:]}
        reverse = int(fields[1]) & 16 != 0
        strands.add(reverse)
        # Aligned along the reference: the called read reverse-complemented on the reverse strand.
        assert fields[9] == (reverse_complement(sequence) if reverse else sequence)
        expected = modified_positions(tags["MM"], tags["ML"], sequence)
        assert expected, "a read without modified bases would check nothing"
        moves = [int(value) for value in tags["mv"][len("mv:B:c,"):].split(",")]
        assert moves[0] == stride and sum(moves[1:]) == len(fields[9])
        # htslib reads the same bases from the record (it reports nothing for a tag it rejects;
        # pysam lists a reverse read's from its end).
        segment = pysam.AlignedSegment.fromstring(primary, header)
        assert segment.get_forward_sequence() == sequence
        assert [sorted(listed) for listed in segment.modified_bases_forward.values()] == [expected]
    assert strands == {False, True}
    assert client.disconnect() == TavikClient.success


def runs_alongside(call):
    """Calls `call` on another thread and reports whether this thread kept running meanwhile:
    with the interpreter lock held by the waiting call, it could not until the call returned."""
    entering = threading.Event()
    outcome = []

    def run():
        entering.set()
        outcome.append(call())

    worker = threading.Thread(target=run)
    worker.start()
    assert entering.wait(scaled(30))
    steps = 0
    while steps < 20 and worker.is_alive():
        threading.Event().wait(0.01)
        steps += 1
    still_waiting = worker.is_alive()
    worker.join(scaled(120))
    assert not worker.is_alive()
    return still_waiting and steps == 20, outcome[0]


def test_connect_lets_other_threads_run_while_it_waits(silent_standin):
    client = make_client(silent_standin, 1, query_timeout=int(scaled(1) * 1000))
    assert runs_alongside(client.connect) == (True, TavikClient.timed_out)


def test_pass_read_lets_other_threads_run_while_it_waits_for_room(standin_factory):
    # The server never takes a read, so the one queued read keeps the queue full.
    server = standin_factory({"faults": [{"kind": "PASS_FIRST_RAW_BLOCK", "first": 1, "times": 0,
                                          "action": "not_ready"}]})
    client = connected_client(server, 1, max_reads_queued=1)
    assert client.pass_read(make_read(1), int(scaled(10) * 1000)) == TavikClient.read_accepted
    wait_ms = int(scaled(3) * 1000)
    assert runs_alongside(lambda: client.pass_read(make_read(2), wait_ms)) == (True, TavikClient.queue_full)
    assert client.disconnect() == TavikClient.success


class Ticker:
    """A thread that notes the time every 10 ms until stopped."""

    def __init__(self):
        self.ticks = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.ticks.append(time.monotonic())
            self._stop.wait(0.01)

    def stop(self):
        self._stop.set()
        self._thread.join(scaled(30))
        assert not self._thread.is_alive()

    def longest_gap(self, start, end):
        """The longest time between start, the ticks after it and end."""
        times = [start] + [tick for tick in self.ticks if start < tick < end] + [end]
        return max(later - earlier for earlier, later in zip(times, times[1:]))


# The stand-in takes the first two reads and calls them at once; every later one it refuses
# as not ready, so the client keeps it queued and sends it again.
TAKES_TWO_READS = {"faults": [{"kind": "PASS_FIRST_RAW_BLOCK", "first": 3, "times": 0, "action": "not_ready"}]}
CALLED_READS_WAITING = '"m_reads_out (output queue of reads from server)": 1'


def test_dropping_a_reconnecting_client_lets_other_threads_run(standin_factory):
    # The window scales with the machine, so that the gaps allowed below stay far under it.
    window_s = max(3, round(scaled(3)))
    server = standin_factory(TAKES_TWO_READS)
    client = connected_client(server, num_threads=2, reconnect_timeout=window_s,
                              query_timeout=int(scaled(0.5) * 1000))
    # Each library client holds a called read not yet collected and a read waiting to be sent,
    # with its signal: both go when the client does.
    wait_ms = int(scaled(10) * 1000)
    for tag in range(2):
        assert client.pass_read(make_read(tag), wait_ms) == TavikClient.read_accepted
    wait_until(lambda: client.get_internal_state().count(CALLED_READS_WAITING) == 2, 30,
               "a called read waiting at each client")
    for tag in range(2, 4):
        assert client.pass_read(make_read(tag), wait_ms) == TavikClient.read_accepted
    server.stop()
    # The next request goes unanswered and the first client starts to reconnect.
    wait_until(lambda: client.get_status() != TavikClient.connected, 30, "the client to reconnect")

    ticker = Ticker()
    try:
        start = time.monotonic()
        del client  # the last reference
        end = time.monotonic()
    finally:
        ticker.stop()

    # The wait itself is intended: most of the window, and no more than the window and the
    # attempts in progress.
    assert scaled(1) <= end - start <= window_s + scaled(5)
    # The ticker went on throughout: the wait does not hold the interpreter lock.
    assert ticker.longest_gap(start, end) < window_s / 4


SLOW_CALLS = {"faults": [{"kind": "GET_FIRST_CALLED_BLOCK", "times": 0, "action": "delay", "delay_ms": 300}]}


def test_reads_handed_back_by_disconnect_are_collected_after_connect(standin_factory):
    # The documented recovery, disconnect then connect, keeps every read the clients took: those
    # handed back unprocessed by disconnect are collected after the connect.
    server = standin_factory(SLOW_CALLS)
    client = connected_client(server, num_threads=2)
    tags = list(range(10))
    for tag in tags:
        assert client.pass_read(make_read(tag), int(scaled(10) * 1000)) == TavikClient.read_accepted
    assert client.disconnect() == TavikClient.success
    assert client.connect() == TavikClient.success, client.get_error_message()
    reads = collect(client, len(tags))
    assert sorted(read["read_tag"] for read in reads) == tags
    assert client.get_completed_reads() == []
    assert client.finish(60) == TavikClient.success


@pytest.mark.parametrize("reconnect_first", [False, True])
def test_reads_passed_right_before_disconnect_all_come_back_holding_their_tags(standin, reconnect_first):
    # One library client, so that every pass reaches the client that holds the tag.
    client = connected_client(standin)
    stride = model_stride(client)
    wait_ms = int(scaled(10) * 1000)
    reads = {tag: make_read(tag) for tag in range(20)}
    for read in reads.values():
        assert client.pass_read(read, wait_ms) == TavikClient.read_accepted
    assert client.disconnect() == TavikClient.success
    if reconnect_first:
        assert client.connect() == TavikClient.success, client.get_error_message()
        # Each uncollected read keeps its tag in use, also for a list.
        assert client.pass_read(reads[0], wait_ms) == TavikClient.bad_read
        assert client.pass_reads([reads[1]], wait_ms) == TavikClient.bad_read

    # Every read is there at once, each once: called, or unprocessed with its own signal.
    returned = {}
    for group in client.get_completed_reads():
        assert len(group) == 1, "no read is split here"
        assert group[0]["read_tag"] not in returned
        returned[group[0]["read_tag"]] = group[0]
    assert sorted(returned) == sorted(reads)
    for tag, read in reads.items():
        if "sequence" in returned[tag]["datasets"]:
            check_call(returned[tag], read, stride)
        else:
            assert returned[tag]["metadata"]["read_id"] == read["read_id"]
            assert (returned[tag]["datasets"]["raw_data"] == read["raw_data"]).all()

    # Collected, the tag is free again.
    if not reconnect_first:
        assert client.connect() == TavikClient.success, client.get_error_message()
    assert client.pass_read(reads[0], wait_ms) == TavikClient.read_accepted
    check_call(collect(client, 1)[0], reads[0], stride)
    assert client.disconnect() == TavikClient.success


def test_help_and_header_say_what_becomes_of_reads_at_disconnect():
    # What the test above shows, said where a caller looks.
    disconnect = help_text(TavikClient.disconnect)
    assert "dropped" not in disconnect.replace("not dropped", "")
    assert "stays collectable with get_completed_reads, also after the next connect" in disconnect
    assert "keeps its read_tag in use" in disconnect
    assert "its read_tag is still in use" in help_text(TavikClient.pass_read)
    assert "also across a disconnect and the next connect" in help_text(TavikClient.get_completed_reads)
    header = fold(" ".join(header_comment("Result disconnect();")))
    assert "Reads accepted are not dropped" in header
    assert "stays collectible (get_completed_reads), also after the next connect" in header
    assert "keeps its read tag in use" in header


# A configuration the stand-in takes a while to load: its status stays loading_config meanwhile.
SLOW_CONFIG = "slow_load"
SLOW_LOAD_SCENARIO = {"configs": [{"name": SLOW_CONFIG, "model_stride": 5, "load": {"loading_replies": 8}}]}
# What the configuration dict holds before a connect has succeeded.
PLACEHOLDER_CONFIG = {"config_name": "", "model_type": "", "model_version_id": "", "model_stride": 1,
                      "label_length": 1, "beam_cut": 100.0, "beam_width": 40}


def assert_placeholders(client):
    config, result = client.get_basecalling_config()
    assert result == TavikClient.success
    assert {key: config[key] for key in PLACEHOLDER_CONFIG} == PLACEHOLDER_CONFIG
    assert client.get_alignment_sam_header() == ("", TavikClient.success)


def test_a_connect_still_loading_takes_reads_and_answers_placeholders(standin_factory):
    client = make_client(standin_factory(SLOW_LOAD_SCENARIO), num_threads=2, config=SLOW_CONFIG,
                         align_ref=ALIGN_REF)
    connecting = threading.Thread(target=client.connect)
    connecting.start()
    try:
        wait_until(lambda: client.get_status() == TavikClient.loading_config, 30, "the configuration to load")
        # The first internal client has begun to connect; the second has not.
        read = make_read(1)
        assert client.pass_read(read, 1000) == TavikClient.read_accepted
        assert client.pass_read(make_read(2), 1000) == TavikClient.not_accepting_reads
        assert_placeholders(client)
    finally:
        connecting.join(scaled(60))
    assert client.get_status() == TavikClient.connected, client.get_error_message()
    # Connected: the server's values, and the read passed while loading comes back called.
    config, _ = client.get_basecalling_config()
    assert (config["config_name"], config["model_stride"]) == (SLOW_CONFIG, 5)
    assert client.get_alignment_sam_header()[0].startswith("@HD")
    check_call(collect(client, 1)[0], read, 5)
    assert client.disconnect() == TavikClient.success
    assert config == client.get_basecalling_config()[0]


def test_after_a_refused_connect_the_configuration_is_placeholders(standin):
    client = make_client(standin, config="no_such_config", align_ref=ALIGN_REF)
    assert client.connect() == TavikClient.basecall_config_unavailable
    assert_placeholders(client)
    assert client.disconnect() == TavikClient.success
    assert_placeholders(client)


@pytest.mark.parametrize("key", ["align_ref", "bed_file"])
def test_a_relative_path_that_does_not_exist_raises_and_leaves_the_clients_disconnected(standin, key):
    client = make_client(standin, num_threads=2, **{key: "no/such/file"})
    with pytest.raises(RuntimeError, match="no/such/file"):
        client.connect()
    assert repr(client) == "TavikClient(status=disconnected)\nTavikClient(status=disconnected)"
    assert "Raises RuntimeError when align_ref or bed_file is a relative path" in help_text(TavikClient.connect)
