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

constexpr const char* CLIENT_DOC = R"(A client of one basecall server, over 1 to 100 internal clients.

The internal clients (num_threads) share the work: each pass_read or pass_reads call goes to
the next one in turn, while connect, finish, disconnect and get_completed_reads act on every
one, in turn. In use: set_params, connect, pass_read or pass_reads while collecting the
called reads with get_completed_reads, then finish or disconnect. Calls that wait on the
server release the interpreter lock.

Deleting the object (when its last reference goes, or at interpreter exit, sys.exit included,
for one a module holds) ends each internal client in turn and waits for it as disconnect
does: for one whose server went away, until its reconnect window has run out
(reconnect_timeout bounds it). os._exit skips that wait.

Trace lines are written on a thread of their own, and the interpreter's exit (sys.exit
included) waits up to 10 s for those posted before it. os._exit waits for none: the lines still
queued are lost. multiprocessing ends its workers so under the 'fork' and 'forkserver' start
methods (also after sys.exit in the task). To keep a worker's last lines, use the 'spawn' start
method and end a Pool with close() and join() (not terminate(), which the with statement
calls); a child that os.fork made on the main thread keeps them by ending with sys.exit. A
child that os.fork made on another thread does not end by sys.exit or by returning (they end
only that thread) while the library's threads run (a client's first set_params starts one,
with tracing on or off): end it with os._exit.)";

void init_client_module(py::module_& module) {
    register_align_results_dtype();
    py::class_<TavikClientPy> client(module, "TavikClient", CLIENT_DOC);
    // Before the methods: a signature names a return type by its Python name only when that
    // type is registered by the time the method is.
    register_enumerations(client);
    register_client_methods(client);
    register_static_queries(client);
    register_test_functions(module);
}

// What a subinterpreter that imports the module is told.
constexpr const char* SUBINTERPRETER_REFUSAL =
    "tavik_pyclient cannot be imported in a subinterpreter: import it in the main interpreter";

py::module_::module_def module_definition;

}  // namespace
}  // namespace tavik::python

// The binding library's standard entry, written out so that a subinterpreter is refused before
// the library's start-up: that start-up takes the interpreter lock through the main
// interpreter's thread state, which a subinterpreter's thread already holds, and never returns.
PYBIND11_PLUGIN_IMPL(tavik_pyclient) {
    using tavik::python::module_definition;
    PYBIND11_CHECK_PYTHON_VERSION
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, tavik::python::SUBINTERPRETER_REFUSAL);
        return nullptr;
    }
    // A fresh import in the main interpreter (the module dropped from sys.modules) gets the module
    // made before: the binding library registers each class once per process.
    if (PyObject* made = PyState_FindModule(&module_definition)) {
        return Py_NewRef(made);
    }
    PYBIND11_ENSURE_INTERNALS_READY
    auto module = py::module_::create_extension_module("tavik_pyclient", nullptr, &module_definition);
    // 0 rather than the library's -1: the interpreter keeps a copy of a -1 module's contents and
    // hands it to every later import, a subinterpreter's too, without coming here.
    module_definition.m_size = 0;
    try {
        tavik::python::init_client_module(module);
        return module.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}
