/*
 * Binds the Python TavikClient's constructor and instance methods over TavikClientPy, each with a
 * help text held in a raw string constant. No instance method is bound directly: checked() turns
 * each member-function pointer into a callable that takes the object pointer first. At every call,
 * that callable asks initialised() whether the binding library has registered a Python object for
 * that pointer, and only then runs the member. Only register_client_methods is visible outside the
 * file; it fills a class object the caller has already made. The constructor goes through py::init
 * unwrapped, since no object exists yet to check.
 */
#include "python/client_bindings.h"

#include <string>
#include <typeinfo>
#include <utility>

namespace py = pybind11;

namespace tavik::python {
namespace {

// Becomes __init__'s docstring; the parameter names it describes are the py::arg names given to
// py::init below, where num_threads also gets its default of 1, which this text does not state.
constexpr const char* INIT_DOC = R"(Constructor connects to a basecall service at the specified port.

It makes the client only: nothing is sent to the server, and the address is not looked at,
until connect.

    address: the server's address ("host:port", "tcp://host:port", a bare port on the local
        host, or "ipc://path").
    config: name of the server configuration to use for basecalling.
    num_threads: number of internal worker threads talking to the server (1 to 100): the
        internal clients, each with a connection and a worker thread of its own; each
        pass_read or pass_reads call goes to the next one in turn. Any other number raises
        RuntimeError.)";

// Docstring of set_params. Nothing ties this list to the keys set_params really accepts, so the
// text and the conversion code must be kept in step by hand when a key is added, dropped or given
// another type.
constexpr const char* SET_PARAMS_DOC = R"(Parameter setter for connection to the server.

Every internal client must be disconnected. The keys given apply to every internal client and
stay for every later connect; a key not given keeps its value. Each value must convert to the
key's type (an int does for a float; a str key takes a list of str too, joined with blanks).
These are all the keys it takes (Python type: default, and use):

Read by the client and sent to the server with each connection request:
    client_name (str): name shown in server log entries.
    priority (TavikClient.read_priority): medium_priority; also stamped on every read passed.
        A plain int is refused.
    barcode_kits (list): no barcoding; strings naming each kit. At every connect the client
        also sends detect_barcodes: True when barcode_kits is not empty, else False.
    align_ref (str): no alignment; the alignment index file name. A relative path is made
        absolute at connect (which raises RuntimeError when it does not exist).
    bed_file (str): no BED file; the BED file name, made absolute the same way.
    minimap_opt_string (str): no options; the aligner's options.
    align_type (str): "auto"; one of "auto", "coarse", "full". Sent on unchecked: another
        value is the server's to refuse.
    move_and_trace_enabled (bool): False; True returns trace and move data, and the
        base-modification results. While it is False a read carries no base-modification
        probabilities (nor their metadata), so its SAM records carry no MM or ML, even from a
        server that sends them.
    post_out (bool): False, return full posterior state data.
    pair_by_channel (bool): False, duplex pairing caches by time, not by channel.
    connection_timeout (int): 15000 ms; sent with the connection request: the server forgets a
        client that sends nothing for this long. Keep it well above 5 s: before a client tells
        the server that no more data comes (see finish) it sends nothing for 5 s, and at 5000
        or less the server forgets it then (the client connects again if reconnect_timeout
        allows, otherwise finish fails with "Received CLIENT_NOT_RECOGNISED from server"). At
        1000 or less even an idle connection is forgotten (heartbeats go out once a second).
        Small values are taken: a server may keep its clients longer.
Read by the client only:
    reconnect_timeout (int): 300 s to reconnect after a broken connection (the first
        connection attempts of connect may take as long). The window opens when a request
        has waited its four polls of query_timeout in vain, and attempts, each up to four
        polls, go on until it has passed. So a client whose server went away keeps
        disconnect, finish and its deletion (at exit too) waiting: for its first request
        after the loss (an idle client's heartbeat goes out within a second of it), then for
        whole attempts until the window has passed. At the default query_timeout they return
        16 to 17 s after the server went away with a 5 s window, 32 to 33 s with 20 s; called
        before that first request, 8 s after the call, the wait of the disconnect message to
        the gone server. 0 makes no attempt after the failed one.
    query_timeout (int): 2000 ms to wait for a server response, per poll: a request waits
        up to four polls (8 s at 2000) before it times out. 0 is taken, and then every
        request times out at once (connect answers timed_out).
    server_file_load_timeout (int): 180 s to wait for files to load on the server, for each
        of the configuration, the alignment index and the BED file (connect answers
        file_load_timeout after that).
    pass_read_timeout (int): 0 ms, the wait used when pass_read gets wait_duration_ms 0, so
        by default pass_read does not block.
    max_message_size (int): 256000 samples per block sent (a read, or a batch of reads, in
        one message). 0 is taken, and connect then fails ("The block size must be at least
        one sample.").
    max_reads_queued (int): 20 reads or read batches queued for sending, per internal
        client. 0 is taken, and every pass_read and pass_reads then answers queue_full.
    max_server_read_failures (int): 10 reconnections a read may be in flight for before it is
        no longer resubmitted (it then comes back unprocessed).
Sent to the server only, with the connection request when given; what each does is the
server's, and so is the default when it is not given (those shown are the basecall
server's):
    detect_barcodes (bool): replaced at every connect by what barcode_kits says (above).
    lamp_kit (str): no LAMP barcoding.
    require_barcodes_both_ends (bool): False.
    allow_inferior_barcodes (bool).
    detect_mid_strand_barcodes (bool): False, unclassify reads with barcodes inside the strand.
    detect_mid_strand_adapter (bool): False, the same for the adapter.
    min_score_barcode_front (float): 60.
    min_score_barcode_rear (float): the front minimum.
    min_score_barcode_mid (float): 50.
    min_score_barcode_mask (float).
    detect_adapter (bool): detect adapters at front and rear.
    detect_primer (bool): detect primers at front and rear.
    min_score_adapter (float): 60.
    min_score_adapter_mid (float).
    min_score_primer (float): 60.
    enable_trim_barcodes (bool): False.
    trim_adapters (bool): False.
    trim_primers (bool): False.
    num_extra_bases_trim (int).
    barcode_list (list): no restriction; barcodes to filter against.
    min_score_lamp (float): 80.
    min_score_lamp_mask (float): 50.
    min_score_lamp_target (float): 50.
    additional_lamp_context_bases (int): 2.
    min_length_lamp_context (int).
    min_length_lamp_target (int).
    do_read_splitting (bool): the server may split a read; its parts come back as sub-reads in
        the read's group (see get_completed_reads).
    max_read_split_depth (int).
    min_score_read_splitting (float).

Returns a result code:
    success: the parameters have been set.
    already_connected: a client is not disconnected (connected, or in the error state until
        disconnect); nothing was changed.
    failed: the dict was not formatted correctly (an unknown key, or a value that does not
        convert to the key's type); nothing was changed.)";

// Docstring of get_status; the names it mentions are those registered for the nested status enum,
// where error_state stands for ConnectionStatus::error.
constexpr const char* GET_STATUS_DOC = R"(Get the status of the client.

Returns the first client's status, for example connected, disconnected or error_state.)";

// Docstring of get_error_message, which is bound with no parameters.
constexpr const char* GET_ERROR_MESSAGE_DOC = R"(Get the error message, if any.

Returns the current error texts of the clients, one a line; empty when there is none.)";

// Docstring of get_internal_state, which is bound with no parameters.
constexpr const char* GET_INTERNAL_STATE_DOC = R"(For diagnostics/debugging use only.

Returns a text of the client's internal state: the process's state report (JSON) once per
internal client, joined by newlines. The report covers every state provider of the process; its
"TavikClient" entry is the library client made last in the process while that one lives, which
may be one of another TavikClient.)";

// Docstring of connect; the result names it lists are those of the nested result enum, so a value
// added to that enum's registration belongs in this list too.
constexpr const char* CONNECT_DOC = R"(Connect to basecall server.

Connects every internal client in turn; when one fails, the ones connected before it are
disconnected again and its result is returned. Each internal client waits until its first
connection attempt has an outcome, and their waits add up: the server's loading of each file
(up to server_file_load_timeout each), and, while the server does not answer, attempt after
attempt (each request up to four polls of query_timeout: 8 s at the defaults) until the
reconnect window (reconnect_timeout) has passed. Returns a result code:
    success, failed, already_connected, timed_out, invalid_response,
    basecall_config_unavailable, barcode_kit_unavailable, align_index_unavailable,
    bed_file_unavailable, align_index_no_seq (a full alignment needs an index that holds its
    sequences), file_load_timeout (a file took longer than server_file_load_timeout to load),
    invalid_aligner_options, bad_request, bad_reply.
Every result but success and already_connected leaves the failing internal client in the
error state until disconnect (get_error_message says why).
Raises RuntimeError when align_ref or bed_file is a relative path that cannot be made
absolute (it does not exist); every internal client then stays disconnected.)";

// Shared by pass_read and pass_reads, both bound with it below. The text therefore says which
// parameter belongs to which method, and both bindings give wait_duration_ms the same default of
// 0.
constexpr const char* PASS_READ_DOC = R"(Pass a read to the caller.

The read goes to the server: pass_read hands one read, pass_reads a list of reads, to the next
internal client, which queues it and sends it to the server; the called read comes back
through get_completed_reads.

    read (pass_read): a dict with the required keys read_tag (int, 0 to 4294967295),
        read_id (non-empty str), daq_offset (float), daq_scaling (float) and raw_data (a
        one-dimensional numpy int16 array).
    reads (pass_reads): a list of such dicts (an item that is not a dict goes through
        dict()), handed over together to one internal client: every read is checked before
        any is taken, and the reads are taken all together or not at all. Unless the result
        is read_accepted none of them was taken, and none comes back. The list itself is
        left as it was (the reads are copied), and after any other result it can be passed
        again. After read_accepted its tags stay in use at the internal client that took it
        until its reads are collected (get_completed_reads): passed again before that, it
        answers bad_read when the call goes to that internal client, while one that does not
        hold those tags (the next in turn, with several) takes the reads again, and they come
        back once more. Once they are collected, it can be passed again.
    wait_duration_ms: how long to wait for room in the queue, in milliseconds; 0 = do not
        block (unless the pass_read_timeout parameter says otherwise).

Returns a pass_read_result:
    read_accepted: the read was taken.
    not_accepting_reads: the internal client the call went to is not connected (never
        connected, finished, disconnected, or in the error state). One whose connect has
        begun takes reads already while it is still loading (status loading_config, say),
        and sends them once connected; since connect starts the internal clients one after
        another, the ones after it answer not_accepting_reads until their turn.
    queue_full: no room in time.
    bad_read: the read dict is not valid, or its read_tag is still in use at the internal
        client the call went to (a read of that tag not yet collected, also one passed before
        a disconnect); nothing was handed over.)";

// Docstring of get_completed_reads, which is bound with no parameters.
constexpr const char* GET_COMPLETED_READS_DOC = R"(Get completed reads.

Returns a list of lists: the inner list has one dict per output read (length 1 when the read
was not split). Each dict has read_tag, sub_tag, priority, metadata and datasets; a read with
alignment results or base-modification data also has its SAM records in
metadata["alignment_sam_record"]. For a read without alignment results (or whose first
alignment record is unmapped, RNAME "*") the client writes the record itself, and cannot with
a tab in the read id: the key is left out and an error is logged. An aligned read's records
are the server's SAM text with the client's tags added to the first, so a tab in the read id
goes through (the key is left out, and an error logged, only when that text or a tag value
cannot be used, e.g. a record that lacks one of its 11 columns). Every read accepted comes
back once, also across a disconnect and the next connect: called, or unprocessed (its raw_data
back, without a sequence), e.g. when its connection ended first.)";

// Docstring of finish; its timeout parameter is bound below with a default of 0, which this text
// reads as no timeout.
constexpr const char* FINISH_DOC = R"(Blocks until all reads are finished processing.

    timeout: seconds to wait, zero = no timeout.

Tells each internal client in turn that no more data comes, waits for its reads and ends its
connection (connect again to pass more reads); reads not back in time come back unprocessed.
Once its reads have been sent, a client with reads still out sends nothing for 5 s (the
end-of-data wait) before it tells the server: finish returns only after that wait, whatever
the timeout, so a finish that comes while reads are out takes 5 s at least (see
connection_timeout in set_params). The timeout and the wait count for each internal client
in turn, so they add up: with 4 internal clients that each have a read out, finish(1)
returns after 20 s. An internal client whose server went away is waited for until its
reconnect window has run out (see reconnect_timeout in set_params).

Returns a result code:
    success: every read came back.
    not_ready: the time ran out.
    failed: a client is in the error state, or its connection ended in error.
    no_connection: a client is not connected.)";

// Docstring of disconnect; the raw string starts right after its opening parenthesis, so this long
// first line is the summary that help() shows first.
constexpr const char* DISCONNECT_DOC = R"(Puts the client into the 'disconnected' state, disconnecting from the server if required

Ends every internal client's connection and clears an error state. Reads already accepted are
not dropped: those not called by then come back unprocessed, and every one stays collectable
with get_completed_reads, also after the next connect. Until it is collected, a read keeps its
read_tag in use at the internal client that took it (passing that tag to it again gives
bad_read). A disconnect that comes while finish waits out its 5 s end-of-data wait (on another
thread) returns only after that wait. An internal client whose server went away is waited for
until its reconnect window has run out (see reconnect_timeout in set_params). The internal
clients are ended one after another. Returns a result code:
    success, or no_connection when a client was not connected.)";

// Docstring of get_basecalling_config, which is bound with no parameters.
constexpr const char* GET_BASECALLING_CONFIG_DOC = R"(Get the basecalling config used by this client.

Asks the first internal client. Returns a tuple of the configuration dict (empty with
no_connection) and a result code:
    success, or no_connection before any connection.
The values are the server's once a connect has returned success, and stay so after finish
and disconnect until the next connect; beam_cut and beam_width are never the server's (always
100.0 and 40). While a connect is still loading, and after one that failed, the answer is
still success, with placeholder values: config_name, model_type and model_version_id empty,
model_stride and label_length 1.)";

// The literal is split from its name only for width; the text still begins with its summary line,
// since the raw string starts right after the parenthesis.
constexpr const char* GET_ALIGNMENT_SAM_HEADER_DOC =
        R"(Get the SAM header for the alignment index file in use by this client.

Asks the first internal client. Returns a tuple of the header text and a result code:
    success, or no_connection before any connection.
The header is the server's for the index it loaded (align_ref) once a connect has returned
success, and stays so after finish and disconnect until the next connect. It is empty without
an index, and also, still with success, while a connect is still loading and after one that
failed.)";

// An object made by __new__ alone, or whose __init__ failed, has no TavikClientPy: the binding
// hands its methods a block of raw memory, which it never registers as an instance (it does
// when __init__ has built the object). Raise TypeError there, as the binding does for a subclass
// that skips __init__.
template <typename Client>
Client& initialised(Client* client) {
    // get_object_handle searches the binding library's table of live Python instances for one that
    // wraps this exact pointer with TavikClientPy's type information. A null handle, which tests
    // false, means the pointer belongs to no built TavikClient. get_type_info finds the
    // registration made by py::class_, and that registration exists before any method can be
    // called.
    if (!py::detail::get_object_handle(client, py::detail::get_type_info(typeid(TavikClientPy)))) {
        // py::type_error reaches Python as TypeError, so the member function is never entered on
        // unbuilt memory.
        throw py::type_error("TavikClient.__init__() must be called before its methods");
    }
    // The reference keeps the constness of the pointer, so the const overload of checked can call
    // const members through it.
    return *client;
}

// Wraps a non-const member function. Return and Args are deduced from the member pointer, so the
// lambda's parameter list matches the method's exactly. The binding library then derives the
// Python signature from it, with the py::arg names and defaults given in register_client_methods.
template <typename Return, typename... Args>
auto checked(Return (TavikClientPy::*method)(Args...)) {
    // The binding library treats the lambda's first parameter as self and converts the Python
    // object to a TavikClientPy pointer. The member pointer is captured by value, so each
    // checked() call yields an independent callable.
    return [method](TavikClientPy* client, Args... args) {
        // std::forward<Args> moves an argument taken by value on into the method rather than
        // copying it again, and passes a reference parameter through as the same reference.
        return (initialised(client).*method)(std::forward<Args>(args)...);
    };
}

// The same for members declared const: a pointer to a const member function has a type of its own,
// and the overload above would not accept it.
template <typename Return, typename... Args>
auto checked(Return (TavikClientPy::*method)(Args...) const) {
    // Self arrives as a const pointer, so initialised deduces Client as const TavikClientPy and
    // hands back a const reference.
    return [method](const TavikClientPy* client, Args... args) {
        return (initialised(client).*method)(std::forward<Args>(args)...);
    };
}

}  // namespace

// Each .def returns the class object, so the calls chain. The caller must register the nested
// enumerations before this, so that the signatures show their Python names.
void register_client_methods(py::class_<TavikClientPy>& client) {
    // __init__ uses py::init rather than checked, because it is what builds the object; no
    // instance exists yet for initialised to find. The py::arg defaults (num_threads=1 here,
    // wait_duration_ms=0 and timeout=0 below) appear in the Python signature and apply when the
    // caller omits them. __repr__ is bound last, with no help text.
    client.def(py::init<std::string, std::string, int>(), py::arg("address"), py::arg("config"),
               py::arg("num_threads") = 1, INIT_DOC)
            .def("set_params", checked(&TavikClientPy::set_params), py::arg("params"), SET_PARAMS_DOC)
            .def("get_status", checked(&TavikClientPy::get_status), GET_STATUS_DOC)
            .def("get_error_message", checked(&TavikClientPy::get_error_message), GET_ERROR_MESSAGE_DOC)
            .def("get_internal_state", checked(&TavikClientPy::get_internal_state), GET_INTERNAL_STATE_DOC)
            .def("connect", checked(&TavikClientPy::connect), CONNECT_DOC)
            .def("pass_read", checked(&TavikClientPy::pass_read), py::arg("read"),
                 py::arg("wait_duration_ms") = 0, PASS_READ_DOC)
            .def("pass_reads", checked(&TavikClientPy::pass_reads), py::arg("reads"),
                 py::arg("wait_duration_ms") = 0, PASS_READ_DOC)
            .def("get_completed_reads", checked(&TavikClientPy::get_completed_reads), GET_COMPLETED_READS_DOC)
            .def("finish", checked(&TavikClientPy::finish), py::arg("timeout") = 0, FINISH_DOC)
            .def("disconnect", checked(&TavikClientPy::disconnect), DISCONNECT_DOC)
            .def("get_basecalling_config", checked(&TavikClientPy::get_basecalling_config),
                 GET_BASECALLING_CONFIG_DOC)
            .def("get_alignment_sam_header", checked(&TavikClientPy::get_alignment_sam_header),
                 GET_ALIGNMENT_SAM_HEADER_DOC)
            .def("__repr__", checked(&TavikClientPy::repr));
}

}  // namespace tavik::python
