// The module entry of tavik_pyclient and the order in which its body registers everything.
#include <pybind11/pybind11.h>

#include "python/align_results.h"
#include "python/client_bindings.h"
#include "python/static_queries.h"
#include "python/tavik_client_py.h"
#include "python/test_functions.h"
#include "tavik/read.h"
#include "tavik/result_codes.h"

namespace py = pybind11;

namespace tavik::python {
namespace {

// The enumerations nested in the class, each with its members exported into the class.
void register_enumerations(py::class_<TavikClientPy>& client) {
    py::enum_<tavik::ConnectionStatus>(client, "status")
        .value("disconnected", tavik::ConnectionStatus::disconnected)
        .value("preparing_connection", tavik::ConnectionStatus::preparing_connection)
        .value("loading_config", tavik::ConnectionStatus::loading_config)
        .value("loading_alignment_index", tavik::ConnectionStatus::loading_alignment_index)
        .value("loading_bed_file", tavik::ConnectionStatus::loading_bed_file)
        .value("connecting", tavik::ConnectionStatus::connecting)
        .value("connected", tavik::ConnectionStatus::connected)
        .value("error_state", tavik::ConnectionStatus::error)
        .export_values();
    py::enum_<tavik::Result>(client, "result")
        .value("success", tavik::Result::success)
        .value("no_connection", tavik::Result::no_connection)
        .value("already_connected", tavik::Result::already_connected)
        .value("not_ready", tavik::Result::not_ready)
        .value("timed_out", tavik::Result::timed_out)
        .value("invalid_response", tavik::Result::invalid_response)
        .value("basecall_config_unavailable", tavik::Result::basecall_config_unavailable)
        .value("barcode_kit_unavailable", tavik::Result::barcode_kit_unavailable)
        .value("align_index_unavailable", tavik::Result::align_index_unavailable)
        .value("bed_file_unavailable", tavik::Result::bed_file_unavailable)
        .value("align_index_no_seq", tavik::Result::align_index_no_seq)
        .value("file_load_timeout", tavik::Result::file_load_timeout)
        .value("failed", tavik::Result::failed)
        .value("bad_request", tavik::Result::bad_request)
        .value("bad_reply", tavik::Result::bad_reply)
        .value("invalid_aligner_options", tavik::Result::invalid_aligner_options)
        .export_values();
    py::enum_<tavik::PassReadResult>(client, "pass_read_result")
        .value("read_accepted", tavik::PassReadResult::success)
        .value("not_accepting_reads", tavik::PassReadResult::not_accepting_reads)
        .value("queue_full", tavik::PassReadResult::queue_full)
        .value("bad_read", tavik::PassReadResult::bad_read)
        .export_values();
    py::enum_<tavik::Read::Priority>(client, "read_priority")
        .value("high_priority", tavik::Read::HIGH_PRIORITY)
        .value("medium_priority", tavik::Read::MEDIUM_PRIORITY)
        .value("low_priority", tavik::Read::LOW_PRIORITY)
        .export_values();
}

void init_client_module(py::module_& module) {
    register_align_results_dtype();
    py::class_<TavikClientPy> client(module, "TavikClient");
    // Before the methods: a signature names a return type by its Python name only when that
    // type is registered by the time the method is.
    register_enumerations(client);
    register_client_methods(client);
    register_static_queries(client);
    register_test_functions(module);
}

}  // namespace
}  // namespace tavik::python

PYBIND11_MODULE(tavik_pyclient, module) { tavik::python::init_client_module(module); }
