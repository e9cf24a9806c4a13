/*
 * Drives one connection attempt to the basecall server through a fixed chain of steps, each moving
 * the shared connection state to its own status before doing its work. The steps are: prepare the
 * socket, load the config and fetch its details, load the alignment index and fetch its header,
 * load the BED file, then register with CONNECT. Each step answers false after storing the cause
 * in m_error_state, and the chain stops at the first failure, leaving the status at that step.
 * File loads are polled until the server stops answering LOADING or the load timeout passes.
 * set_connection_params supplies the address and timeout used by establish_server_connection,
 * which returns the adapter only on success.
 */
#include "basecall_client/connection_protocol.h"

#include <chrono>
#include <exception>
#include <thread>

#include "basecall_client/connection_error_states.h"
#include "basecall_client/server_config_lookup.h"
#include "common/logger.h"
#include "ipc_tools/connection_string.h"

namespace basecall_service {

namespace {

using common::diagnostics::tracing::Trace;
using ipc_tools::Message;
using ipc_tools::MessageType;
using ipc_tools::message_type_as_string;

constexpr auto LOAD_POLL_INTERVAL = std::chrono::milliseconds(500);
const char* const ALIGNER_OPTIONS_KEY = "minimap_opt_string";
const char* const CONNECTED_PARSE_ERROR = "Could not parse CONNECTED message data";

// The CONNECT value: the server orders priorities the other way round for 0 to 2, so 0 and 2
// trade places; values from 3 on pass unchanged.
uint32_t connect_priority_value(int32_t priority) {
    // The value is widened to 64 bits so that 2 - p cannot overflow. Examples: 0 gives 2, 1 gives
    // 1, 2 gives 0, 5 gives 5, and -1 gives 3.
    const int64_t p = priority;
    return static_cast<uint32_t>(p < 3 ? 2 - p : p);
}

int64_t steady_ms() {
    // The steady clock is used so that a change to the wall clock cannot shorten or stretch the
    // load timeout.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ConnectionProtocol::ConnectionProtocol(ClientConnectionState& connection_state)
    : m_connection_state(connection_state) {
    create_trace("ConnectionProtocol");
}

void ConnectionProtocol::set_connection_params(const std::string& address, uint32_t timeout_ms) {
    auto trace = create_trace("set_connection_params");
    m_server_address = address;
    m_timeout_ms = timeout_ms;
    trace.message("port: " + address);
    trace.message("timeout: " + std::to_string(timeout_ms));
}

RequestBrokerAdapter* ConnectionProtocol::establish_server_connection(const ipc_tools::ConnectionInfo& info,
                                                                      uint32_t server_file_load_timeout) {
    auto trace = create_trace("establish_server_connection");
    // The inputs and the error state are reset at each attempt, so a second call does not report
    // the previous attempt's cause.
    m_connection_info = info;
    m_server_file_load_timeout = server_file_load_timeout;
    m_error_state = ErrorState{};
    TAVIK_LOG_INFO << "Connecting to server as '" << m_connection_info.client_name << "'";

    // The short-circuit order is the protocol's order: each step runs only when every earlier one
    // succeeded. Each step sets its own status first, and the transition table allows those
    // statuses only in this sequence.
    if (!prepare_connection() || !load_config() || !load_alignment_index() || !load_bed_file() || !connect()) {
        // On failure the status stays at the step that failed, and m_error_state holds the cause.
        return nullptr;
    }
    m_connection_state.set_status(ClientStatus::connected);
    TAVIK_LOG_INFO << "Connected to server as '" << m_connection_info.client_name
                   << "'. Connection id: " << m_connected_info.client_uid;
    // The adapter is a member, so this pointer stays valid for as long as this protocol object
    // lives.
    return &m_adapter;
}

bool ConnectionProtocol::prepare_connection() {
    auto trace = create_trace("prepare_connection");
    // This move is allowed from every status except error, so a new attempt begun after an error
    // must first clear it to disconnected.
    m_connection_state.set_status(ClientStatus::preparing_connection);
    if (!m_adapter.prepare_connection(m_server_address, m_timeout_ms)) {
        // The adapter keeps its own error state; copying it here makes it this attempt's cause.
        m_error_state = m_adapter.error_state();
        return false;
    }
    return true;
}

bool ConnectionProtocol::load_config() {
    auto trace = create_trace("load_config");
    m_connection_state.set_status(ClientStatus::loading_config);
    const std::string config = m_connection_info.config;
    return load_file_on_server(ipc_tools::LOAD_CONFIG, config, m_server_file_load_timeout) &&
           retrieve_config_details(config);
}

bool ConnectionProtocol::load_alignment_index() {
    auto trace = create_trace("load_alignment_index");
    m_connection_state.set_status(ClientStatus::loading_alignment_index);
    // With no index the step still sets its status, because the table lets loading_bed_file follow
    // only loading_alignment_index.
    if (m_connection_info.align_ref.empty()) {
        return true;
    }
    // The server reads the aligner options from the load request in the connection-string form;
    // the path is the one given, before the connection string makes it canonical.
    std::string index_text = m_connection_info.align_ref;
    // An exception from append_item is turned into a failed error state carrying its text, so the
    // attempt ends with a stated cause.
    try {
        if (!m_connection_info.minimap_opt_string.empty()) {
            // The load text is the path, then a colon, then the minimap_opt_string item in the
            // form append_item writes it.
            index_text += ":";
            ipc_tools::connection_string::append_item(index_text, ALIGNER_OPTIONS_KEY,
                                                      m_connection_info.minimap_opt_string);
        }
    } catch (const std::exception& e) {
        m_error_state = {ConnectionError::failed, e.what()};
        return false;
    }
    std::string connection_string;
    if (!build_connection_string(trace, connection_string)) {
        return false;
    }
    // The header lookup uses the plain align_ref, without the appended options.
    return load_file_on_server(ipc_tools::LOAD_INDEX, index_text, m_server_file_load_timeout) &&
           retrieve_alignment_file_header(m_connection_info.align_ref);
}

bool ConnectionProtocol::load_bed_file() {
    auto trace = create_trace("load_bed_file");
    m_connection_state.set_status(ClientStatus::loading_bed_file);
    if (m_connection_info.bed_file.empty()) {
        return true;
    }
    // A BED file has no details or header to fetch, so loading it is the whole step.
    return load_file_on_server(ipc_tools::LOAD_BED, m_connection_info.bed_file, m_server_file_load_timeout);
}

bool ConnectionProtocol::connect() {
    auto trace = create_trace("connect");
    m_connection_state.set_status(ClientStatus::connecting);
    std::string connection_string;
    if (!build_connection_string(trace, connection_string)) {
        return false;
    }
    // The CONNECT request carries the mapped priority and the connection string. Its empty second
    // argument is where disconnect_from_server later puts the client id.
    Message request(ipc_tools::CONNECT, {}, connect_priority_value(m_connection_info.priority), connection_string);
    Message reply;
    if (!send_request(request, reply)) {
        return false;
    }
    // Any reply other than CONNECTED is treated as a refusal and mapped by its kind; a kind the
    // mapping does not know becomes invalid_response.
    if (reply.get_type() != ipc_tools::CONNECTED) {
        m_error_state = create_connect_error_state(reply.get_type(), m_connection_info);
        trace.message(to_string(m_error_state));
        return false;
    }
    const std::string text = ipc_tools::simple_reply_text(reply);
    trace.message(text);
    // A reply text that parse cannot read gives an empty result, which is reported as bad_reply
    // along with an empty id.
    const auto connected = ipc_tools::ConnectedInfo::parse(text);
    // An empty connection id would be quoted in every later request and never recognised.
    if (!connected || connected->client_uid.empty()) {
        m_error_state = {ConnectionError::bad_reply, CONNECTED_PARSE_ERROR};
        trace.message(to_string(m_error_state));
        return false;
    }
    // The fields are copied one by one into the stored info; disconnect_from_server later quotes
    // the id.
    m_connected_info.server_version = connected->server_version;
    m_connected_info.minimap_version = connected->minimap_version;
    m_connected_info.client_uid = connected->client_uid;
    trace.message("Connected. id: " + m_connected_info.client_uid);
    trace.message("server version: " + m_connected_info.server_version);
    trace.message("server minimap version: " + m_connected_info.minimap_version);
    return true;
}

bool ConnectionProtocol::load_file_on_server(MessageType kind, const std::string& file, uint32_t timeout_s) {
    auto trace = create_trace("load_file_on_server");
    trace.message(file);
    // Timed from the first attempt's start, read once: a thread held up between two clock readings
    // (a loaded or emulated machine) must not lose the second attempt that even 0 s gives.
    int64_t attempt_ms = steady_ms();
    const int64_t start_ms = attempt_ms;
    for (;;) {
        // A transport failure or a refusal sets m_error_state and ends the loop at once; only
        // LOADING leaves no error and continues. This relies on m_error_state being no_error on
        // entry, which establish_server_connection ensures.
        const bool loaded = try_load_on_server(kind, file);
        if (loaded || m_error_state.code != ConnectionError::no_error) {
            return loaded;
        }
        // Looked at only after an attempt that answered LOADING, and measured to that attempt's
        // start, so that even 0 s gives a second attempt however long the first exchange took.
        if (attempt_ms - start_ms > static_cast<int64_t>(timeout_s) * 1000) {
            break;
        }
        // sleep_for resumes after a signal for the time left.
        std::this_thread::sleep_for(LOAD_POLL_INTERVAL);
        attempt_ms = steady_ms();
    }
    trace.message("timeout");
    // The timeout replaces the no_error state left by the last LOADING reply. The message names
    // the request kind, the file and the limit.
    m_error_state = {ConnectionError::file_load_timeout,
                     "Server did not process load request '" + message_type_as_string(kind) + "' for file " + file +
                         " within the " + std::to_string(timeout_s) +
                         "s timeout. Try increasing server_file_load_timeout"};
    return false;
}

bool ConnectionProtocol::try_load_on_server(MessageType kind, const std::string& file) {
    auto trace = create_trace("try_load_on_server");
    // Load requests have the same shape as the other requests sent before registration: an empty
    // second argument, 0, and the file as the text.
    Message request(kind, {}, 0, file);
    Message reply;
    if (!send_request(request, reply)) {
        trace.message(to_string(m_error_state));
        return false;
    }
    const MessageType reply_kind = reply.get_type();
    trace.message(message_type_as_string(reply_kind));
    switch (reply_kind) {
    case ipc_tools::SUCCESS: return true;
    // LOADING is the only false answer that leaves m_error_state untouched, which
    // load_file_on_server reads as a sign to poll again.
    case ipc_tools::LOADING: return false;
    // Both refusals keep the server's text and go through create_load_request_error_state, which
    // looks at the reply kind only for LOAD_INDEX.
    case ipc_tools::INVALID_ALIGNER_OPTIONS:
    case ipc_tools::REQUEST_FAILED:
        m_error_state = create_load_request_error_state(kind, reply_kind, ipc_tools::simple_reply_text(reply));
        break;
    // Every other reply kind is an invalid response, and the message names both the request kind
    // and the reply kind.
    default:
        m_error_state = {ConnectionError::invalid_response, "Error. Load request '" + message_type_as_string(kind) +
                                                                "' received an invalid reply type: " +
                                                                message_type_as_string(reply_kind)};
        break;
    }
    trace.message(to_string(m_error_state));
    return false;
}

bool ConnectionProtocol::retrieve_config_details(const std::string& config_name) {
    auto trace = create_trace("retrieve_config_details");
    trace.message(config_name);
    Message reply;
    if (!request_config_data(ipc_tools::GET_CONFIGS, "Could not get details from server (invalid reply type). ",
                             reply)) {
        return false;
    }
    // request_config_data has already checked that the reply is RETURN_CONFIGS, so its data is
    // read as config data. A config name that the data does not list ends the step with
    // basecall_config_unavailable.
    const auto details = find_config_details(reply.get_message_data()->content_as_ConfigData(), config_name);
    if (!details) {
        m_error_state = {ConnectionError::basecall_config_unavailable,
                         "could not retrieve details for config from server: " + config_name};
        return false;
    }
    // The details are stored only after a successful lookup.
    m_config_details = *details;
    return true;
}

bool ConnectionProtocol::retrieve_alignment_file_header(const std::string& index) {
    auto trace = create_trace("retrieve_alignment_file_header");
    Message reply;
    if (!request_config_data(ipc_tools::GET_INDICES,
                             "Could not get alignment indices from server (invalid reply type). ", reply)) {
        return false;
    }
    // The header is found by the index path from the connection info; an index the reply does not
    // list gives align_index_unavailable.
    const auto header = find_alignment_file_header(reply.get_message_data()->content_as_ConfigData(), index);
    if (!header) {
        m_error_state = {ConnectionError::align_index_unavailable,
                         "Could not retrieve alignment file header for: " + index};
        return false;
    }
    m_alignment_file_header = *header;
    return true;
}

bool ConnectionProtocol::request_config_data(MessageType kind, const std::string& invalid_reply_text,
                                             Message& reply) {
    // Config queries carry no id, a priority of 0 and no text; the request kind alone says what is
    // wanted.
    Message request(kind, {}, 0, {});
    if (!send_request(request, reply)) {
        return false;
    }
    // Both GET_CONFIGS and GET_INDICES must be answered with RETURN_CONFIGS. For any other kind,
    // the reply kind's name is appended to the caller's prefix text.
    if (reply.get_type() != ipc_tools::RETURN_CONFIGS) {
        m_error_state = {ConnectionError::invalid_response,
                         invalid_reply_text + message_type_as_string(reply.get_type())};
        return false;
    }
    return true;
}

// Failures here are traced and logged but never stored in m_error_state, so a failed disconnect
// cannot replace the cause of an earlier error.
void ConnectionProtocol::disconnect_from_server() const {
    auto trace = create_trace("disconnect_from_server");
    trace.message("sending DISCONNECT with ID: " + m_connected_info.client_uid);
    // The request quotes the id taken from the CONNECTED reply.
    Message request(ipc_tools::DISCONNECT, m_connected_info.client_uid, 0, {});
    Message reply;
    if (!m_adapter.send_request(request, reply)) {
        const std::string text = to_string(m_adapter.error_state());
        trace.message(text);
        TAVIK_LOG_WARNING << "Error disconnecting from server: " << text;
        return;
    }
    trace.message("reply type: " + message_type_as_string(reply.get_type()));
    // A wrong reply kind is logged at info level, lower than the warning logged for a failed
    // exchange.
    if (reply.get_type() != ipc_tools::DISCONNECTED) {
        TAVIK_LOG_INFO << "Could not disconnect from basecall server, invalid reply: "
                       << message_type_as_string(reply.get_type());
    }
}

// Every request made by the connect steps goes through here, so a transport failure always becomes
// the attempt's error state.
bool ConnectionProtocol::send_request(Message& request, Message& reply) {
    if (!m_adapter.send_request(request, reply)) {
        m_error_state = m_adapter.error_state();
        return false;
    }
    return true;
}

// The connection string is rebuilt at each call from the current m_connection_info; if building it
// throws, out is left unchanged.
bool ConnectionProtocol::build_connection_string(Trace& trace, std::string& out) {
    try {
        out = m_connection_info.build_connection_string();
    } catch (const std::exception& e) {
        // A path that cannot be made canonical or a value holding the item separator: the
        // request cannot be written, which must end the connect, not the worker thread.
        m_error_state = {ConnectionError::failed, e.what()};
        return false;
    }
    trace.message("config string: " + out);
    return true;
}

}  // namespace basecall_service
