"""Conversions of read dictionaries, metadata maps and data views, through the module's test
functions."""
import numpy as np
import pytest

import tavik_pyclient

TavikClient = tavik_pyclient.TavikClient


def test_metadata_in_key_order_with_widened_float():
    out = tavik_pyclient.test_metadata_to_dict()
    assert list(out.items()) == [
        ("channel", 4),
        ("daq_scaling", 2.700000047683716),
        ("duration", 12000450138),
        ("read_id", "Test read-id"),
    ]


def check_sample_datasets(datasets):
    assert list(datasets) == ["raw_data", "sequence", "state_data"]
    raw = datasets["raw_data"]
    assert raw.dtype == np.int16 and raw.shape == (1000,)
    assert np.array_equal(raw, np.arange(1000, dtype=np.int16))
    assert datasets["sequence"] == "ACGTCGTGTT"
    states = datasets["state_data"]
    assert states.dtype == np.uint8 and states.shape == (100, 40)
    assert (states == 128).all()


def test_datasets_named_in_id_order_with_shapes():
    check_sample_datasets(tavik_pyclient.test_datasets_to_dict())


def test_readholder_to_dict():
    out = tavik_pyclient.test_readholder_to_dict()
    assert list(out) == ["read_tag", "sub_tag", "priority", "metadata", "datasets"]
    assert out["read_tag"] == 4294967286
    assert out["sub_tag"] == 0
    assert out["priority"] == TavikClient.read_priority.medium_priority
    assert list(out["metadata"].items()) == [
        ("channel", 4),
        ("daq_offset", 1.7999999523162842),
        ("daq_scaling", 2.700000047683716),
        ("duration", 12000450138),
        ("read_id", "Test read-id"),
    ]
    check_sample_datasets(out["datasets"])


def test_dict_to_readholder():
    out = tavik_pyclient.test_dict_to_readholder()
    assert out["read_tag"] == 4294967286
    assert out["priority"] == TavikClient.medium_priority
    assert list(out["metadata"].items()) == [
        ("daq_offset", 1.5),
        ("daq_scaling", 2.5),
        ("read_id", "test_read"),
        ("scaling_override", True),
        ("scaling_override_med_abs_dev", 4.5),
        ("scaling_override_median", 3.5),
    ]
    assert list(out["datasets"]) == ["raw_data"]
    raw = out["datasets"]["raw_data"]
    assert raw.dtype == np.int16
    assert np.array_equal(raw, np.arange(100, dtype=np.int16))


def test_config_details_in_key_order():
    out = tavik_pyclient.test_config_details_to_dict()
    assert list(out.items()) == [
        ("config_name", "test_config_filename.cfg"),
        ("duplex", False),
        ("int8_mode", False),
        ("label_length", 1),
        ("model_stride", 1),
        ("model_type", "test_model_type"),
        ("model_version_id", "test_model_version_id"),
        ("qscore_offset", 0.0),
        ("qscore_scale", 1.0),
        ("temp_bias", 0.0),
        ("temp_weight", 0.0),
    ]
    assert type(out["duplex"]) is bool and type(out["label_length"]) is int


# Every member of each enumeration, by name and value.
ENUMERATIONS = {
    "status": {"disconnected": 0, "preparing_connection": 1, "loading_config": 2, "loading_alignment_index": 3,
               "loading_bed_file": 4, "connecting": 5, "connected": 6, "error_state": 7},
    "result": {"success": 0, "no_connection": 1, "already_connected": 2, "not_ready": 3, "timed_out": 4,
               "invalid_response": 5, "basecall_config_unavailable": 6, "barcode_kit_unavailable": 7,
               "align_index_unavailable": 8, "bed_file_unavailable": 9, "align_index_no_seq": 10,
               "file_load_timeout": 11, "failed": 12, "bad_request": 13, "bad_reply": 14,
               "invalid_aligner_options": 15},
    "pass_read_result": {"read_accepted": 0, "not_accepting_reads": 1, "queue_full": 2, "bad_read": 3},
    "read_priority": {"high_priority": 0, "medium_priority": 1, "low_priority": 2},
}


@pytest.mark.parametrize("name", sorted(ENUMERATIONS))
def test_enumerations_and_exported_members(name):
    enum, members = getattr(TavikClient, name), ENUMERATIONS[name]
    assert {member: int(value) for member, value in enum.__members__.items()} == members
    for member, number in members.items():
        assert getattr(TavikClient, member) is getattr(enum, member)
        assert enum(number).name == member


@pytest.mark.parametrize("items,expected", [
    (["a", 1, "b"], (False, "a")),
    (["", "a"], (True, "a")),
    (["a", "", "b"], (True, "a  b")),
    ([], (True, "")),
])
def test_str_list_concat(items, expected):
    assert tavik_pyclient.test_str_list_concat(items) == expected
