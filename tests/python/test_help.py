"""help(tavik_pyclient) reads as Python: every signature names its arguments and their Python
types (no arg0, no C++ names), the class has a docstring, and the server queries' arguments are
named in their signatures while staying positional only."""
import pydoc
import re

import pytest

import tavik_pyclient

TavikClient = tavik_pyclient.TavikClient

QUERIES = ["get_barcode_kits", "get_lamp_kits", "get_server_stats", "get_server_information",
           "get_server_internal_state"]


def test_the_module_help_has_python_names_only():
    text = pydoc.render_doc(tavik_pyclient, renderer=pydoc.plaintext)
    assert not re.search(r"\barg\d+\b", text)
    assert "::" not in text


def test_the_class_has_a_docstring():
    assert TavikClient.__doc__.startswith("A client of one basecall server, over 1 to 100 internal clients.")


@pytest.mark.parametrize("query", QUERIES)
def test_a_query_signature_names_its_positional_arguments(query):
    signature = getattr(TavikClient, query).__doc__.splitlines()[0]
    assert signature == query + "(address: str, timeout: int, /) -> tuple"
    assert "Both are positional only." in getattr(TavikClient, query).__doc__


@pytest.mark.parametrize("query", QUERIES)
@pytest.mark.parametrize("keywords", [{"address": "127.0.0.1:1", "timeout": 10}, {"timeout": 10}])
def test_a_query_called_with_the_argument_names_raises_type_error(query, keywords):
    arguments = ["127.0.0.1:1"] if list(keywords) == ["timeout"] else []
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(TavikClient, query)(*arguments, **keywords)


def test_the_list_join_helper_names_its_argument():
    assert tavik_pyclient.test_str_list_concat.__doc__.startswith("test_str_list_concat(items: list, /)")
    assert tavik_pyclient.test_str_list_concat(["a", "b"]) == (True, "a b")
