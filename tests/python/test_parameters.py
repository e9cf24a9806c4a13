"""The keys set_params takes: its help lists every one, each listed key is taken with a value of
the type the help names, and values that can never work are taken all the same, with what then
follows (a connect that fails, reads never taken, an option sent on unchecked)."""
import re

import pytest

import tavik_pyclient
from client_helpers import connected_client, make_client, make_read
from conftest import scaled
from documentation import help_text

TavikClient = tavik_pyclient.TavikClient

# Every key the module takes: the client's own, the options it sends to the server, and priority.
CLIENT_KEYS = {"client_name", "query_timeout", "pass_read_timeout", "server_file_load_timeout",
               "connection_timeout", "reconnect_timeout", "max_reads_queued", "max_message_size",
               "max_server_read_failures", "priority"}
OPTION_KEYS = {
    "barcode_kits", "num_extra_bases_trim", "require_barcodes_both_ends", "allow_inferior_barcodes",
    "detect_barcodes", "detect_adapter", "detect_primer", "detect_mid_strand_barcodes",
    "detect_mid_strand_adapter", "min_score_barcode_front", "min_score_barcode_rear", "min_score_barcode_mask",
    "min_score_barcode_mid", "min_score_adapter_mid", "min_score_adapter", "min_score_primer",
    "enable_trim_barcodes", "trim_adapters", "trim_primers", "lamp_kit", "min_score_lamp", "min_score_lamp_mask",
    "min_score_lamp_target", "additional_lamp_context_bases", "min_length_lamp_context", "min_length_lamp_target",
    "align_ref", "align_type", "bed_file", "minimap_opt_string", "move_and_trace_enabled", "post_out",
    "do_read_splitting", "max_read_split_depth", "min_score_read_splitting", "barcode_list", "pair_by_channel"}

# A value of each type the help names.
VALUE_OF_TYPE = {"str": "x", "int": 1, "float": 1.5, "bool": True, "list": ["a", "b"],
                 "TavikClient.read_priority": TavikClient.high_priority}


def listed_keys():
    """Key -> the Python type the set_params help names for it, from its entry lines."""
    entries = re.findall(r"^    (\w+) \(([\w.]+)\)[:.]", TavikClient.set_params.__doc__, re.MULTILINE)
    keys = dict(entries)
    assert len(keys) == len(entries), "a key listed twice"
    return keys


def test_the_help_lists_every_key_taken():
    assert set(listed_keys()) == CLIENT_KEYS | OPTION_KEYS


@pytest.mark.parametrize("key,python_type", sorted(listed_keys().items()))
def test_each_listed_key_is_taken_with_a_value_of_its_type(key, python_type):
    client = TavikClient("127.0.0.1:1", "dna_standin_fast")
    assert client.set_params({key: VALUE_OF_TYPE[python_type]}) == TavikClient.success


def test_a_key_not_listed_is_refused():
    assert TavikClient("127.0.0.1:1", "dna_standin_fast").set_params({"no_such_key": 1}) == TavikClient.failed


def test_a_zero_block_size_is_taken_and_connect_then_fails(standin):
    client = make_client(standin, max_message_size=0)
    assert client.connect() == TavikClient.failed
    assert client.get_error_message() == "[failed] The block size must be at least one sample."
    assert "connect then fails (\"The block size must be at least one sample.\")" in help_text(TavikClient.set_params)


def test_a_zero_queue_is_taken_and_every_pass_finds_it_full(standin):
    client = connected_client(standin, max_reads_queued=0)
    wait_ms = int(scaled(0.2) * 1000)
    assert client.pass_read(make_read(1), wait_ms) == TavikClient.queue_full
    assert client.pass_reads([make_read(2), make_read(3)], wait_ms) == TavikClient.queue_full
    assert client.disconnect() == TavikClient.success
    assert client.get_completed_reads() == []


def test_an_unknown_align_type_is_sent_on(standin):
    client = connected_client(standin, align_type="no_such_type")
    assert client.disconnect() == TavikClient.success
    connects = [request["text"] for request in standin.stop() if request["kind"] == "CONNECT"]
    assert len(connects) == 1 and ">align_type=no_such_type" in connects[0]
