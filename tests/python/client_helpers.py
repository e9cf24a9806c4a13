"""Read dictionaries and library clients of the tests that talk to a stand-in server."""
import numpy as np

import tavik_pyclient
from conftest import scaled, wait_until

TavikClient = tavik_pyclient.TavikClient
CONFIG = "dna_standin_fast"


def make_read(tag, samples=2000, read_id=None):
    """A valid read dictionary whose signal follows from its tag."""
    signal = (np.arange(samples, dtype=np.int64) * 7919 + tag * 104729) % 65536 - 32768
    return {
        "read_tag": tag,
        "read_id": read_id if read_id is not None else "read-{}".format(tag),
        "daq_offset": 4.5,
        "daq_scaling": 0.25,
        "raw_data": signal.astype(np.int16),
    }


def client_params(**extra):
    """Bounded waits: a generous request time-out and no reconnect window."""
    params = {"query_timeout": int(scaled(2.5) * 1000), "reconnect_timeout": 0, "client_name": "pytest"}
    params.update(extra)
    return params


def make_client(server, num_threads=1, config=CONFIG, **params):
    client = TavikClient(server.address, config, num_threads)
    assert client.set_params(client_params(**params)) == TavikClient.success
    return client


def connected_client(server, num_threads=1, config=CONFIG, **params):
    client = make_client(server, num_threads, config, **params)
    assert client.connect() == TavikClient.success, client.get_error_message()
    return client


def collect(client, count):
    """Called reads, collected until `count` have come (bounded)."""
    reads = []

    def enough():
        for group in client.get_completed_reads():
            assert len(group) == 1, "no read is split here"
            reads.extend(group)
        return len(reads) >= count

    wait_until(enough, 60, "{} called reads".format(count))
    return reads
