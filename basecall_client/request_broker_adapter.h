#pragma once
// The engine's request broker behind operations that never throw. Each operation runs one
// broker call and answers true when it succeeded; on failure it answers false and keeps the
// reason as an ErrorState (transport exceptions become the ConnectionError codes of the same
// names, anything else `failed`), so callers branch on codes and hand the state on.
//
// Thread-safety: none. One thread at a time (the engine's worker) uses an adapter. Every call
// overwrites error_state(): read it before the next call.
// Recovery: after a failed exchange call prepare_connection() before the next request.

#include <cstdint>
#include <functional>
#include <string>

#include "basecall_client/error_state.h"
#include "common/tracing/trace_domain.h"
#include "ipc_tools/message.h"
#include "ipc_tools/request_broker.h"

namespace basecall_service {

class RequestBrokerAdapter : private common::diagnostics::tracing::TraceDomain<RequestBrokerAdapter> {
public:
    /// Makes the broker (its messaging context, no socket yet).
    /// Throws zmq::error_t when the context cannot be made.
    RequestBrokerAdapter();

    RequestBrokerAdapter(const RequestBrokerAdapter&) = delete;
    RequestBrokerAdapter& operator=(const RequestBrokerAdapter&) = delete;

    /// One exchange; `request` is consumed, `reply` written on success. The reply may be of any
    /// kind but CLIENT_NOT_RECOGNISED, BAD_REQUEST or an unreadable one: the caller checks it.
    bool send_request(ipc_tools::Message& request, ipc_tools::Message& reply) noexcept;

    /// Sends a heartbeat when no exchange began in the last second.
    bool ping_server_if_quiet(const std::string& connection_id) noexcept;

    /// A fresh socket connected to `address`, each poll waiting up to `timeout_ms`.
    bool prepare_connection(const std::string& address, uint32_t timeout_ms) noexcept;

    /// The outcome of the last operation: no_error with an empty message after a success.
    const ErrorState& error_state() const { return m_error_state; }

    /// Runs one broker action and maps what it throws:
    ///   BadReply -> bad_reply, BadRequest -> bad_request, TimeoutError -> timed_out,
    ///   InvalidResponse -> invalid_response (each with its text);
    ///   std::system_error -> failed, "std::system_error[<category>:<value>] : <what>";
    ///   zmq::error_t -> failed, "zmq::error_t : <what>";
    ///   any other exception -> failed with its text, so that nothing escapes.
    bool invoke(const std::function<void()>& action) noexcept;

private:
    ipc_tools::RequestBroker m_request_broker;
    ErrorState m_error_state;
};

}  // namespace basecall_service
