#pragma once
// One client connection brought up and taken down. A connect has the server load the basecall
// configuration (then an alignment index and a BED file when asked for), polling each load
// every 500 ms until it is done or the file-load time-out passes; reads back the configuration
// details and the index's SAM header; and registers with CONNECT. Each step first announces
// itself to the status machine; a failed step leaves its reason in error_state() and ends the
// connect. Moving to error is the engine's business, not this object's.
//
// Every wait is bounded: each exchange by the broker's four polls, each load by the file-load
// time-out (so a silent server ends in timed_out, one that never finishes loading in
// file_load_timeout).
//
// Thread-safety: none. set_connection_params runs before the engine's worker exists, then only
// the worker uses the object. The accessors hand out references, so their readers must not run
// while a connect runs.

#include <cstdint>
#include <string>

#include "basecall_client/abstract_connection_protocol.h"
#include "basecall_client/client_connection_state.h"
#include "basecall_client/error_state.h"
#include "basecall_client/request_broker_adapter.h"
#include "common/tracing/trace_domain.h"
#include "interfaces/config_details.h"
#include "ipc_tools/connection_info.h"
#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"

namespace basecall_service {

class ConnectionProtocol : public AbstractConnectionProtocol,
                           private common::diagnostics::tracing::TraceDomain<ConnectionProtocol> {
public:
    /// `connection_state` is the engine's status machine; it must outlive this object.
    /// Throws zmq::error_t when the broker's messaging context cannot be made.
    explicit ConnectionProtocol(ClientConnectionState& connection_state);

    void set_connection_params(const std::string& address, uint32_t timeout_ms) override;

    /// Statuses set in order: preparing_connection, loading_config, loading_alignment_index,
    /// loading_bed_file, connecting, connected (the loading steps also when there is nothing to
    /// load). On failure the status stays at the failed step's. Never throws for what the server
    /// answers or for the request's texts.
    RequestBrokerAdapter* establish_server_connection(const ipc_tools::ConnectionInfo& info,
                                                      uint32_t server_file_load_timeout) override;

    /// What the last successful connect found; defaults before the first.
    const interfaces::ConfigDetails& get_config_details() const override { return m_config_details; }
    const ipc_tools::ConnectedInfo& get_connected_info() const override { return m_connected_info; }
    const std::string& get_alignment_file_header() const override { return m_alignment_file_header; }
    const ErrorState& error_state() const override { return m_error_state; }

    /// Sends DISCONNECT with the connection id. A failed exchange is logged as a warning, an
    /// unexpected reply as information; nothing else changes.
    void disconnect_from_server() const override;

private:
    bool prepare_connection();
    bool load_config();
    bool load_alignment_index();
    bool load_bed_file();
    bool connect();

    /// Sends a load request of `kind` for `file` until it succeeds, is refused or fails, waiting
    /// 500 ms between attempts; stops with file_load_timeout after an attempt that answered
    /// LOADING and began more than `timeout_s` seconds after the first (so 0 s gives two).
    bool load_file_on_server(ipc_tools::MessageType kind, const std::string& file, uint32_t timeout_s);
    /// One load attempt: true on SUCCESS; false with no_error on LOADING; false with the reason
    /// otherwise.
    bool try_load_on_server(ipc_tools::MessageType kind, const std::string& file);
    bool retrieve_config_details(const std::string& config_name);
    bool retrieve_alignment_file_header(const std::string& index);

    /// Sends `kind` and expects RETURN_CONFIGS in `reply`; another kind is invalid_response, its
    /// message `invalid_reply_text` followed by the kind.
    bool request_config_data(ipc_tools::MessageType kind, const std::string& invalid_reply_text,
                             ipc_tools::Message& reply);
    /// One exchange through the adapter; on failure copies the adapter's error state.
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply);
    /// The connection string of m_connection_info (which makes its paths canonical), written
    /// into `trace`. A text that cannot be built is a `failed` error state and false.
    bool build_connection_string(common::diagnostics::tracing::Trace& trace, std::string& out);

    ClientConnectionState& m_connection_state;
    ErrorState m_error_state;
    // mutable: sending DISCONNECT from the const disconnect_from_server uses the broker.
    mutable RequestBrokerAdapter m_adapter;
    std::string m_server_address;
    uint32_t m_timeout_ms = 0;
    interfaces::ConfigDetails m_config_details;
    ipc_tools::ConnectedInfo m_connected_info;
    std::string m_alignment_file_header;
    ipc_tools::ConnectionInfo m_connection_info;
    uint32_t m_server_file_load_timeout = 0;
};

}  // namespace basecall_service
