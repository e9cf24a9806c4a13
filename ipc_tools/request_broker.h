#pragma once
// The client's only road to the basecall server: a synchronous request/reply channel over one
// ZeroMQ REQ socket. One call sends one request frame, waits with at most four bounded polls and
// hands back one validated reply, or raises one of the transport exceptions of
// "ipc_tools/exceptions.h" telling the caller what kind of failure it met.
//
// Thread-safety: none. A broker (its own ZeroMQ context included) is used by one thread at a
// time. After any failed exchange the REQ socket still waits for its reply; the owner calls
// prepare_connection() again before the next request.
//
// Descriptors: the broker's context has places for 4 sockets at a time (the one in use and
// up to three that ZeroMQ's own thread is still closing), so that a broker holds about a dozen
// descriptors at most (each socket's wake-up descriptor and connection, and the context's
// threads) and the rest of the host program keeps its own. Without the bound, attempts that
// fail at once (polls of 0 ms against a silent peer) each leave a closing socket behind, and
// the context's default of 1023 places took every descriptor of a process limited to 1024.
// A new socket waits for a free place instead (see reset()).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "common/tracing/trace_domain.h"
#include "ipc_tools/exceptions.h"
#include "ipc_tools/message.h"

namespace ipc_tools {

class RequestBroker;

namespace testability {
/// Shortens (or lengthens) how long the connection must be quiet before a heartbeat.
void set_heartbeat_quiet_period(RequestBroker& broker, std::chrono::nanoseconds period);
}  // namespace testability

class RequestBroker : private common::diagnostics::tracing::TraceDomain<RequestBroker> {
public:
    /// Creates the broker's own context (one I/O thread, places for 4 sockets); no socket yet.
    /// Throws zmq::error_t when the context cannot be made.
    RequestBroker();
    /// Closes the socket without waiting for unsent frames, then ends the context.
    virtual ~RequestBroker();

    RequestBroker(const RequestBroker&) = delete;
    RequestBroker& operator=(const RequestBroker&) = delete;

    /// Remembers the normalised address and the per-poll time-out, then opens a fresh socket.
    /// Throws zmq::error_t when the socket cannot be made or connected.
    void prepare_connection(const std::string& address, uint32_t timeout_ms);

    /// Replaces the socket by a fresh REQ socket connected to the stored address (linger 0,
    /// so a late reply to an abandoned request is dropped with the old socket). While every
    /// place of the context is held by sockets ZeroMQ is still closing, waits (up to 10 s) for
    /// one to be freed rather than fail.
    /// Throws zmq::error_t when no socket can be made, or when the connect fails; the socket
    /// then refuses every request.
    void reset();

    /// "ipc://..." and "tcp://..." stay as they are; a bare port (no ':') becomes a loopback
    /// TCP address; anything else gets "tcp://" in front.
    static std::string generate_server_address(std::string address);

    /// One full exchange. Requires a prepared socket and a non-empty request of a known kind.
    /// The request is consumed (its frame handed to ZeroMQ without a copy) even when the
    /// exchange fails; `reply` is written on success.
    /// Each poll ends by its own deadline, however often signals interrupt it.
    /// Throws TimeoutError (no usable reply after four polls, or CLIENT_NOT_RECOGNISED),
    /// BadRequest, BadReply, zmq::error_t (ENOTCONN at once when the socket's connect failed)
    /// or std::system_error.
    void send_request(Message& request, Message& reply);

    /// Sends HEARTBEAT_PING when no exchange began in the last second (the quiet period).
    /// Throws as send_request, and InvalidResponse when the reply is not HEARTBEAT_ECHO.
    void ping_server_if_quiet(const std::string& connection_id);

    /// The receiving half of send_request, for a reply the poll has already seen.
    /// `request_kind` names the request in the error texts.
    void fetch_and_validate_reply(const std::string& request_kind, Message& reply);

private:
    friend void testability::set_heartbeat_quiet_period(RequestBroker&, std::chrono::nanoseconds);

    /// Waits for the reply with at most four polls; throws TimeoutError when none is usable.
    void wait_for_reply(const std::string& request_kind);
    /// One poll for the reply that lasts until its deadline, repeated when a signal interrupts
    /// it. Returns the number of events (0 once the deadline has passed).
    int poll_until_deadline(zmq_pollitem_t& item);

    zmq::context_t m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    std::string m_server_address;
    uint32_t m_timeout_ms = 0;
    /// False from the start of a reset until its connect succeeded.
    bool m_connected = false;
    std::chrono::steady_clock::time_point m_last_request{};
    std::chrono::nanoseconds m_quiet_period = std::chrono::seconds(1);
};

/// One line describing a poll's outcome, for the trace.
std::string poll_result_as_string(int num_events, zmq_pollitem_t item);

}  // namespace ipc_tools
