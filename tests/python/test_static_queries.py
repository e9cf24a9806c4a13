"""The static server queries and version getters of TavikClient, against stand-in servers that
answer, that never answer, and an address where nothing listens."""
import json
import socket
import time

import pytest

import tavik_pyclient
from conftest import scaled
from client_helpers import collect, connected_client, make_read

TavikClient = tavik_pyclient.TavikClient

BARCODE_KITS = [
    {"kit_name": "KIT-A", "first_index": 1, "last_index": 12, "first_inner_index": 0, "last_inner_index": 0,
     "is_both_ends": False, "is_dual": False},
    {"kit_name": "KIT-DUAL", "first_index": 3, "last_index": 9, "first_inner_index": 1, "last_inner_index": 4,
     "is_both_ends": True, "is_dual": True},
]
LAMP_KITS = [
    {"kit_name": "LAMP-T", "first_index": 2, "last_index": 5, "targets": ["alpha", "beta", "gamma"]},
    {"kit_name": "LAMP-N", "first_index": 1, "last_index": 1, "targets": []},
]
SERVER_INFORMATION = {"tavik_version": "9.8.7", "protocol_version": "16.0.0", "processing mode [CPU|GPU]": "CPU"}
INTERNAL_STATE = json.dumps({"ServerInformation": SERVER_INFORMATION, "queues": [1, 2]})

SCENARIO = {
    "barcode_kits": [dict(kit, barcode_name_pattern="barcode%02i") for kit in BARCODE_KITS],
    "lamp_kits": [dict(kit, barcode_name_pattern="LAMP%i") for kit in LAMP_KITS],
    "internal_state": INTERNAL_STATE,
}

QUERY_WAIT_MS = int(scaled(2) * 1000)


def test_queries_return_what_the_server_knows(standin_factory):
    server = standin_factory(SCENARIO)
    assert TavikClient.get_barcode_kits(server.address, QUERY_WAIT_MS) == (BARCODE_KITS, TavikClient.success)
    assert TavikClient.get_lamp_kits(server.address, QUERY_WAIT_MS) == (LAMP_KITS, TavikClient.success)
    assert TavikClient.get_server_internal_state(server.address, QUERY_WAIT_MS) == (INTERNAL_STATE,
                                                                                     TavikClient.success)
    information, result = TavikClient.get_server_information(server.address, QUERY_WAIT_MS)
    assert result == TavikClient.success
    assert json.loads(information) == SERVER_INFORMATION


def test_statistics_count_the_reads_of_each_client(standin):
    stats, result = TavikClient.get_server_stats(standin.address, QUERY_WAIT_MS)
    assert result == TavikClient.success
    assert stats == {"lifetime_reads_in": 0, "lifetime_reads_out": 0, "period_reads_in": 0,
                     "period_reads_out": 0, "client_statistics": []}
    client = connected_client(standin)
    for tag in (1, 2):
        assert client.pass_read(make_read(tag), int(scaled(10) * 1000)) == TavikClient.read_accepted
    collect(client, 2)
    stats, result = TavikClient.get_server_stats(standin.address, QUERY_WAIT_MS)
    assert result == TavikClient.success
    assert list(stats) == ["lifetime_reads_in", "lifetime_reads_out", "period_reads_in", "period_reads_out",
                           "client_statistics"]
    assert stats["lifetime_reads_in"] == 2 and stats["lifetime_reads_out"] == 2
    assert stats["client_statistics"] == [{"input_read_count": 2, "output_read_count": 2}]


QUERIES = [
    # (query, payload on failure)
    (TavikClient.get_barcode_kits, None),
    (TavikClient.get_lamp_kits, None),
    (TavikClient.get_server_stats, None),
    (TavikClient.get_server_information, "No information available"),
    (TavikClient.get_server_internal_state, None),
]


def closed_port_address():
    """A loopback port where nothing listens any more."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "127.0.0.1:{}".format(probe.getsockname()[1])


@pytest.mark.parametrize("query,payload", QUERIES)
@pytest.mark.parametrize("where", ["silent server", "nothing listening"])
def test_an_unanswered_query_times_out(silent_standin, query, payload, where):
    address = silent_standin.address if where == "silent server" else closed_port_address()
    wait_ms = 200
    started = time.monotonic()
    assert query(address, wait_ms) == (payload, TavikClient.timed_out)
    # Up to four polls of the time-out, and some slack for a loaded machine.
    assert time.monotonic() - started < scaled(4 * wait_ms / 1000 + 10)


@pytest.mark.parametrize("timeout", [-1, 2.5, 2 ** 32, "100"])
def test_the_timeout_must_be_an_unsigned_32_bit_int(timeout):
    with pytest.raises(TypeError):
        TavikClient.get_barcode_kits("127.0.0.1:1", timeout)


def test_query_arguments_are_positional_only():
    with pytest.raises(TypeError):
        TavikClient.get_lamp_kits(address="127.0.0.1:1", timeout=10)


def test_versions_are_three_ints():
    for version in (TavikClient.get_software_version(), TavikClient.get_protocol_version()):
        assert isinstance(version, tuple) and len(version) == 3
        assert all(isinstance(number, int) for number in version)
    # The wire protocol every message carries.
    assert TavikClient.get_protocol_version() == (16, 0, 0)


@pytest.mark.parametrize("internal_state", [json.dumps({"queues": [1]}), "not JSON"])
def test_server_information_of_a_state_without_it_is_the_no_information_text(standin_factory, internal_state):
    server = standin_factory({"internal_state": internal_state})
    assert TavikClient.get_server_information(server.address, QUERY_WAIT_MS) == ("No information available",
                                                                                  TavikClient.failed)


def test_server_information_help_says_the_payload_is_the_member_value():
    text = " ".join(TavikClient.get_server_information.__doc__.split())
    assert "None" not in text
    assert "the value of the \"ServerInformation\" member" in text
    assert "json.loads(payload)[\"tavik_version\"] reads a field" in text
