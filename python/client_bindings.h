// The constructor and instance methods of the Python class TavikClient, with their help texts,
// bound over tavik::TavikClientPy.
#pragma once

#include <pybind11/pybind11.h>

#include "python/tavik_client_py.h"

namespace tavik::python {

/// Registers __init__, set_params, get_status, get_error_message, get_internal_state, connect,
/// pass_read, pass_reads, get_completed_reads, finish, disconnect, get_basecalling_config,
/// get_alignment_sam_header and __repr__, in that order. Every method but __init__ raises
/// TypeError on an object whose __init__ did not run or failed.
void register_client_methods(pybind11::class_<TavikClientPy>& client);

}  // namespace tavik::python
