// The static methods of the Python class TavikClient: one-shot server queries (kits,
// statistics, server information, internal state), which work without a client object, and the
// version getters.
//
// Each query returns (payload, result): the payload is None unless the result is success, but
// for get_server_information, which always returns its text. The interpreter lock is released
// around each server exchange only.
#pragma once

#include <pybind11/pybind11.h>

#include "python/tavik_client_py.h"

namespace tavik::python {

/// Registers get_barcode_kits, get_lamp_kits, get_server_stats, get_server_information,
/// get_server_internal_state, get_software_version and get_protocol_version, in that order.
void register_static_queries(pybind11::class_<TavikClientPy>& client);

}  // namespace tavik::python
