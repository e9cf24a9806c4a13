#pragma once
// What the engine client needs of a connection: bring it up (load what the client asked for on
// the server, register), tell what the server granted, and take it down. The engine holds it
// through this interface so that another implementation can take the real one's place.
//
// Thread-safety: as the implementation says; the engine calls set_connection_params on its
// caller's thread before its worker exists, and everything else on the worker.

#include <cstdint>
#include <string>

#include "basecall_client/error_state.h"
#include "interfaces/config_details.h"
#include "ipc_tools/connection_info.h"

namespace basecall_service {

class RequestBrokerAdapter;

class AbstractConnectionProtocol {
public:
    virtual ~AbstractConnectionProtocol() = default;

    /// The server address and the broker's poll time-out in milliseconds.
    virtual void set_connection_params(const std::string& address, uint32_t timeout_ms) = 0;

    /// The whole connect. Answers the adapter of the connection (owned by the protocol, valid
    /// as long as it lives) on success; nullptr on failure, with the reason in error_state().
    virtual RequestBrokerAdapter* establish_server_connection(const ipc_tools::ConnectionInfo& info,
                                                              uint32_t server_file_load_timeout) = 0;

    virtual const interfaces::ConfigDetails& get_config_details() const = 0;
    virtual const ipc_tools::ConnectedInfo& get_connected_info() const = 0;
    virtual const std::string& get_alignment_file_header() const = 0;
    virtual const ErrorState& error_state() const = 0;

    /// Tells the server the client leaves; problems are only logged.
    virtual void disconnect_from_server() const = 0;
};

}  // namespace basecall_service
