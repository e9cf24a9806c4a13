"""The end-of-data wait: once told that no more data comes, a client with reads still out is
silent for 5 s before it tells the server. finish waits for it whatever its time-out, and so does
a disconnect that comes meanwhile; a connection time-out at or below it has the server forget the
client. The help texts, the header and the README say so, and list what the parameters are for."""
import json
import threading
import time

import pytest

import tavik_pyclient
from client_helpers import connected_client, make_read
from conftest import scaled
from documentation import fold, header_comment, header_text, help_text, readme_section

TavikClient = tavik_pyclient.TavikClient

END_OF_DATA_WAIT_S = 5
DEFAULT_CONNECTION_TIMEOUT_MS = 15000
# Every read is still out when finish is called, and ready by the time the wait is over.
CALL_DELAY_S = 2
DELAYED_CALLS = {"call_delay_ms": CALL_DELAY_S * 1000}
READS = 10
# What may come after the wait: the end-of-data request and the pulls of the reads.
MARGIN_S = scaled(2)
FORGOTTEN = "Received CLIENT_NOT_RECOGNISED from server"


def pass_reads_then(client, action, reads=READS):
    """Passes `reads` reads, then runs `action`; returns its result and how long it took."""
    for tag in range(reads):
        assert client.pass_read(make_read(tag), int(scaled(10) * 1000)) == TavikClient.read_accepted
    start = time.monotonic()
    result = action()
    return result, time.monotonic() - start


def returned_reads(client):
    """Read tag -> whether it came back called, for every read waiting."""
    return {group[0]["read_tag"]: "sequence" in group[0]["datasets"] for group in client.get_completed_reads()}


# (case, parameters, finish's time-out, its result, the error text, the reads called, what the
# wait is followed by)
FINISH_CASES = [
    ("default", {}, 0, TavikClient.success, "", READS, 0),
    # The time-out ran out during the wait: the reads come back unprocessed.
    ("one second", {}, 1, TavikClient.not_ready, "", 0, 0),
    ("above the wait", {"connection_timeout": 8000}, 0, TavikClient.success, "", READS, 0),
    # Forgotten during the wait, with no reconnect window.
    ("below the wait", {"connection_timeout": 3000}, 0, TavikClient.failed, FORGOTTEN, 0, 0),
    # Forgotten, the client connects again and sends the reads out again.
    ("below the wait, reconnecting", {"connection_timeout": 3000, "reconnect_timeout": int(scaled(60))}, 0,
     TavikClient.success, "", READS, CALL_DELAY_S),
]


def test_finish_right_after_passing_reads_waits_out_the_end_of_data_wait(standin_factory):
    server = standin_factory(DELAYED_CALLS)
    outcomes = {}

    def run(case, params, timeout):
        client = connected_client(server, **params)
        result, elapsed = pass_reads_then(client, lambda: client.finish(timeout))
        outcomes[case] = (result, elapsed, client.get_error_message(), returned_reads(client))
        client.disconnect()

    # The cases run side by side: one wait for them all.
    threads = [threading.Thread(target=run, args=case[:3]) for case in FINISH_CASES]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(scaled(120))
        assert not thread.is_alive()
    for case, _, _, result, error, called, after in FINISH_CASES:
        assert case in outcomes, case + " failed on its thread"
        got, elapsed, message, reads = outcomes[case]
        assert got == result, case
        assert (error in message) if error else message == "", (case, message)
        assert END_OF_DATA_WAIT_S <= elapsed <= END_OF_DATA_WAIT_S + after + MARGIN_S, (case, elapsed)
        assert sorted(reads) == list(range(READS)), case
        assert sum(reads.values()) == called, case


def test_a_disconnect_during_the_end_of_data_wait_returns_after_it(standin_factory):
    client = connected_client(standin_factory(DELAYED_CALLS))
    finished = []
    finisher = threading.Thread(target=lambda: finished.append(client.finish()))

    def disconnect_during_the_wait():
        finisher.start()
        time.sleep(1)
        return client.disconnect()

    result, elapsed = pass_reads_then(client, disconnect_during_the_wait)
    finisher.join(scaled(30))
    assert not finisher.is_alive()
    assert result == TavikClient.success
    assert END_OF_DATA_WAIT_S <= elapsed <= END_OF_DATA_WAIT_S + MARGIN_S
    # Stopped once the wait is over: the reads still out come back unprocessed.
    assert finished == [TavikClient.not_ready]
    assert returned_reads(client) == {tag: False for tag in range(READS)}


# The server keeps every read far longer than the test runs.
HELD_READS = {"call_delay_ms": 600000}


def test_the_waits_of_several_internal_clients_add_up(standin_factory):
    # finish takes the internal clients in turn, each with a read out: each waits out the whole
    # end-of-data wait, whatever finish's one-second time-out.
    clients = 2
    client = connected_client(standin_factory(HELD_READS), num_threads=clients)
    result, elapsed = pass_reads_then(client, lambda: client.finish(1), reads=clients)
    assert result == TavikClient.not_ready
    assert clients * END_OF_DATA_WAIT_S <= elapsed <= clients * END_OF_DATA_WAIT_S + MARGIN_S
    # The help says so, with the sum for four.
    assert "with 4 internal clients that each have a read out, finish(1) returns after {} s".format(
        4 * END_OF_DATA_WAIT_S) in help_text(TavikClient.finish)


def connection_timeout_entry(text):
    return text[text.index("connection_timeout (int):"):text.index("reconnect_timeout (int):")]


def test_help_header_and_readme_name_the_wait_and_the_bound_it_sets():
    wait = "{} s".format(END_OF_DATA_WAIT_S)
    # Help texts: the wait holds up finish and disconnect; the time-out must stay above it.
    assert "takes {} at least".format(wait) in help_text(TavikClient.finish)
    assert "whatever the timeout" in help_text(TavikClient.finish)
    assert "while finish waits out its {} end-of-data wait".format(wait) in help_text(TavikClient.disconnect)
    entry = connection_timeout_entry(help_text(TavikClient.set_params))
    assert "{} ms".format(DEFAULT_CONNECTION_TIMEOUT_MS) in entry
    assert "Keep it well above {}".format(wait) in entry and FORGOTTEN in entry
    assert "per connection attempt" not in entry
    # The header: the wait, who waits for it, and the bound.
    assert "sends nothing for {} (no heartbeat, no pull)".format(wait) in header_text()
    for declaration in ("Result finish(", "Result disconnect();", "void no_more_data();", "~TavikClient();"):
        assert "end-of-data wait" in fold(" ".join(header_comment(declaration))), declaration
    params = fold(" ".join(header_comment("Result set_params(")))
    assert "It must stay above the {} end-of-data wait".format(wait) in params
    assert "CLIENT_NOT_RECOGNISED" in params
    # The README.
    readme = readme_section("Parameters")
    assert "`connection_timeout` (ms, default {})".format(DEFAULT_CONNECTION_TIMEOUT_MS) in readme
    assert "is silent for {}".format(wait) in readme and "keep `connection_timeout` well above {}".format(wait) in readme


# The keys the library client reads itself, and the member of its state report that shows each
# one's value where the report has one.
READ_KEYS = {
    "client_name": None, "query_timeout": "m_timeout", "server_file_load_timeout": "m_server_file_load_timeout",
    "pass_read_timeout": None, "connection_timeout": "m_connection_timeout_ms", "reconnect_timeout": None,
    "max_message_size": "m_block_size", "max_reads_queued": "m_max_reads_queued",
    "max_server_read_failures": None, "barcode_kits": "m_barcode_kits", "align_ref": "m_align_index_file",
    "bed_file": "m_bed_file", "minimap_opt_string": "m_minimap2_opt_string", "align_type": None,
    "post_out": "m_enable_state_data", "pair_by_channel": "m_pair_by_channel",
    "move_and_trace_enabled": "m_disable_events",  # reported inverted
}


UNITS = ("ms", "s", "samples", "reads", "path")


def header_parameter_rows():
    """Key -> (type, default) of each row of the header's parameter table: the lines indented
    by two blanks after its title row (deeper ones continue the use text of the row above)."""
    comment = header_comment("Result set_params(")
    first = next(i for i, line in enumerate(comment) if line.split()[:2] == ["key", "type"])
    rows = {}
    for line in comment[first + 1:]:
        if not line.startswith("   "):
            break
        if line[3] == " ":
            continue
        key, kind, *rest = line.split()
        rows[key] = (kind, rest[1] if rest[0] in UNITS else rest[0])
    return rows


def test_header_lists_every_parameter_the_client_reads_with_its_default():
    rows = header_parameter_rows()
    assert sorted(rows) == sorted(READ_KEYS)
    # The defaults the header gives are those of a new client.
    client = TavikClient("127.0.0.1:1", "dna_standin_fast")  # made last: the state report's client
    state = json.loads(client.get_internal_state())["TavikClient"]
    for key, member in READ_KEYS.items():
        if member is None:
            continue
        value = state[member]
        if key == "move_and_trace_enabled":
            value = not value
        shown = json.dumps(value) if isinstance(value, (bool, str)) else str(value)
        assert rows[key][1] == shown, key
    assert rows["connection_timeout"] == ("uint32_t", str(DEFAULT_CONNECTION_TIMEOUT_MS))
