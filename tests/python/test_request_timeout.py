"""Each request waits up to four polls of its time-out for the reply: a reply half a time-out
short of four comes in time, one half a time-out past four does not. So for the client's
query_timeout (a delayed CONNECT) and for the static queries' timeout (a delayed
GET_STATISTICS); the help texts, the header and the README say four polls."""
import pytest

import tavik_pyclient
from client_helpers import make_client
from conftest import scaled
from documentation import fold, header_comment, help_text, readme_section

TavikClient = tavik_pyclient.TavikClient

POLLS = 4
# Long enough that half of it covers a loaded machine's scheduling, short enough to stay fast.
TIMEOUT_MS = int(scaled(0.4) * 1000)


def delayed(kind, polls):
    """A scenario whose first request of `kind` is answered `polls` time-outs late."""
    return {"faults": [{"kind": kind, "first": 1, "times": 1, "action": "delay",
                        "delay_ms": int(polls * TIMEOUT_MS)}]}


# (how late the reply comes, in time-outs; what the request answers)
LATENESS = [
    (POLLS - 0.5, TavikClient.success),
    (POLLS + 0.5, TavikClient.timed_out),
]


@pytest.mark.parametrize("late_by,expected", LATENESS)
def test_a_connect_takes_a_reply_within_four_polls_of_query_timeout(standin_factory, late_by, expected):
    server = standin_factory(delayed("CONNECT", late_by))
    client = make_client(server, query_timeout=TIMEOUT_MS)
    assert client.connect() == expected, client.get_error_message()
    client.disconnect()


@pytest.mark.parametrize("late_by,expected", LATENESS)
def test_a_query_takes_a_reply_within_four_polls_of_its_timeout(standin_factory, late_by, expected):
    server = standin_factory(delayed("GET_STATISTICS", late_by))
    assert TavikClient.get_server_stats(server.address, TIMEOUT_MS)[1] == expected


def test_help_header_and_readme_say_four_polls():
    params = help_text(TavikClient.set_params)
    query_timeout = params[params.index("query_timeout (int):"):params.index("server_file_load_timeout (int):")]
    assert "a request waits up to four polls" in query_timeout
    assert "waits up to four polls (4 * timeout)" in help_text(TavikClient.get_server_stats)
    header = fold(" ".join(header_comment("Result set_params(")))
    assert "waits up to four polls of it for the reply" in header
    assert "Each request to the server waits up to four polls of `query_timeout`" in readme_section("Parameters")
