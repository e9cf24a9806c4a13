#include "ipc_tools/request_broker.h"

#include <cerrno>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "common/contract.h"
#include "common/process/fork_gate.h"
#include "common/logger.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace ipc_tools {

namespace {

using common::diagnostics::tracing::Trace;

constexpr int IO_THREADS = 1;
// Places for sockets in the broker's context: the one in use and a few that ZeroMQ is still
// closing (see the header). The context's default of 1023 lets rapid attempts hold the whole
// process's descriptors.
constexpr int MAX_SOCKETS = 4;
constexpr int MAX_POLLS = 4;
constexpr int LINGER_NONE = 0;
// How long a new socket waits for the context to free a place (see make_socket), and how often
// it asks again meanwhile. ZeroMQ's own threads can be held up for seconds on a loaded machine
// (a starved thread; an instrumented build symbolising a report); the wait ends as soon as a
// place is free, and a socket that cannot be made fails the whole connection, not one attempt.
constexpr auto SOCKET_PLACE_WAIT = std::chrono::seconds(10);
constexpr auto SOCKET_PLACE_RETRY = std::chrono::milliseconds(1);

const char* const LOOPBACK_TCP_PREFIX = "tcp://localhost:";
const char* const TCP_SCHEME = "tcp://";
const char* const IPC_SCHEME = "ipc://";

const char* const CLIENT_NOT_RECOGNISED_TEXT =
    "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart.";
const char* const TIMEOUT_TEXT = "Timeout waiting for reply to request: ";

std::string to_string_zmq_error(int error) {
    const char* text = zmq_strerror(error);
    return "errno[" + std::to_string(error) + "] : " + (text != nullptr ? text : "");
}

std::string bad_reply_text(const std::string& request_kind, const std::string& reply_kind) {
    return "Could not interpret message from server for request: " + request_kind +
           ". Reply: " + reply_kind;
}

/// Writes the error's text as a trace line, then throws it.
template <typename Error>
[[noreturn]] void raise(Trace& trace, const Error& error) {
    trace.message(std::string(error.what()));
    throw error;
}

/// Receives one frame without waiting. EAGAIN becomes std::system_error, any other failure
/// zmq::error_t.
void receive_frame(void* socket, zmq::message_t& frame, Trace& trace) {
    if (zmq_msg_recv(frame.handle(), socket, ZMQ_DONTWAIT) < 0) {
        const int error = zmq_errno();
        if (error != EAGAIN) {
            throw zmq::error_t(error);
        }
        trace.message("Client zmq_msg_recv failed. " + to_string_zmq_error(error));
        throw std::system_error(error, std::system_category(), "Client zmq_msg_recv failed");
    }
}

/// A new REQ socket in `context`. ZeroMQ frees a closed socket's place (and its descriptors) only
/// once its own thread has reaped it, so attempts that fail at once can close sockets faster
/// than they are freed; a socket refused for want of a place (EMFILE) is then asked for again as
/// soon as one is free, for up to SOCKET_PLACE_WAIT, instead of the attempt failing for it.
std::unique_ptr<zmq::socket_t> make_socket(zmq::context_t& context) {
    const auto give_up = std::chrono::steady_clock::now() + SOCKET_PLACE_WAIT;
    while (true) {
        try {
            // A REQ socket draws its first request id from the C library's rand(), whose lock a fork
            // must not catch taken (the child's own sockets would wait on it for ever).
            const common::ForkHold hold;
            return std::make_unique<zmq::socket_t>(context, zmq::socket_type::req);
        } catch (const zmq::error_t& error) {
            if (error.num() != EMFILE || std::chrono::steady_clock::now() >= give_up) {
                throw;
            }
        }
        std::this_thread::sleep_for(SOCKET_PLACE_RETRY);
    }
}

/// A context of the broker's bounds. Its set-up takes the lock of ZeroMQ's crypto library, which a
/// fork must not catch taken (the child's own contexts would wait on it for ever): forks are held
/// off meanwhile, as they are while a socket is made (make_socket).
zmq::context_t made_context() {
    const common::ForkHold hold;
    return zmq::context_t(IO_THREADS, MAX_SOCKETS);
}

}  // namespace

std::string poll_result_as_string(int num_events, zmq_pollitem_t item) {
    std::ostringstream text;
    text << "num events: " << num_events << ". "
         << "zmq::pollitem_t: socket[" << item.socket << "], "
         << "fd[" << item.fd << "], "
         << "events[" << item.events << "], "
         << "revents[" << item.revents << "]";
    return text.str();
}

RequestBroker::RequestBroker() : m_context(made_context()) {}

RequestBroker::~RequestBroker() = default;

void RequestBroker::prepare_connection(const std::string& address, uint32_t timeout_ms) {
    auto trace = create_trace("prepare_connection");
    m_server_address = generate_server_address(address);
    m_timeout_ms = timeout_ms;
    reset();
}

void RequestBroker::reset() {
    auto trace = create_trace("reset");
    m_connected = false;
    m_socket = make_socket(m_context);
    m_socket->set(zmq::sockopt::linger, LINGER_NONE);
    m_socket->connect(m_server_address);
    m_connected = true;
}

std::string RequestBroker::generate_server_address(std::string address) {
    auto trace = create_trace("generate_server_address");
    // An address that names its scheme already is the endpoint; a second "tcp://" could
    // never connect.
    if (address.rfind(IPC_SCHEME, 0) == 0 || address.rfind(TCP_SCHEME, 0) == 0) {
        return address;
    }
    if (address.find(':') == std::string::npos) {
        return LOOPBACK_TCP_PREFIX + address;
    }
    return TCP_SCHEME + address;
}

void RequestBroker::send_request(Message& request, Message& reply) {
    TAVIK_EXPECTS(m_socket.get() != nullptr, "null socket");
    TAVIK_EXPECTS(!request.empty() && request.get_type() != UNSET, "invalid request");

    const std::string request_kind = message_type_as_string(request.get_type());
    auto trace = create_quillet("send_request");
    trace.message([&request_kind] { return "request: " + request_kind; });

    zmq::message_t frame;
    request.transfer_to_zmq(frame);
    m_last_request = std::chrono::steady_clock::now();

    // A REQ socket without a connection would wait in the send for ever.
    if (!m_connected) {
        trace.message("Client socket is not connected: " + to_string_zmq_error(ENOTCONN));
        throw zmq::error_t(ENOTCONN);
    }
    if (zmq_msg_send(frame.handle(), m_socket->handle(), 0) < 0) {
        const int error = zmq_errno();
        if (error != EAGAIN) {
            throw zmq::error_t(error);
        }
        trace.message("Client zmq_msg_send failed. " + to_string_zmq_error(error));
        throw std::system_error(error, std::system_category(), "Client zmq_msg_send failed");
    }

    wait_for_reply(request_kind);
    fetch_and_validate_reply(request_kind, reply);
}

void RequestBroker::wait_for_reply(const std::string& request_kind) {
    zmq_pollitem_t item{m_socket->handle(), 0, ZMQ_POLLIN, 0};
    int polls = 0;
    while (true) {
        const int result = poll_until_deadline(item);
        ++polls;
        write_quillet("send_request", [result, item] { return poll_result_as_string(result, item); });

        const bool readable = (item.revents & ZMQ_POLLIN) != 0;
        const bool socket_error = (item.revents & ZMQ_POLLERR) != 0;
        if (result != 0 && readable && !socket_error) {
            return;
        }
        if (polls < MAX_POLLS) {
            continue;
        }
        std::string trace_line;
        std::string error_text;
        if (!readable) {
            error_text = TIMEOUT_TEXT + request_kind;
            trace_line = error_text;
        } else if (result == 0) {
            trace_line = poll_result_as_string(0, item) +
                         " Polling ambiguity waiting for reply to request: " + request_kind;
            error_text = "Timeout waiting for reply to request {zero events}: " + request_kind;
        } else {
            trace_line = poll_result_as_string(result, item) +
                         " Error on socket waiting for reply to request: " + request_kind;
            error_text = "Timeout waiting for reply to request {error on socket}: " + request_kind;
        }
        write_quillet("send_request", [&trace_line] { return trace_line; });
        throw TimeoutError(error_text);
    }
}

int RequestBroker::poll_until_deadline(zmq_pollitem_t& item) {
    // The unsigned time-out is widened unchanged, so no value of it means "wait for ever".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout_ms);
    long timeout = static_cast<long>(m_timeout_ms);
    while (true) {
        item.revents = 0;
        const int result = zmq_poll(&item, 1, timeout);
        if (result >= 0) {
            return result;
        }
        const int error = zmq_errno();
        if (error != EINTR) {
            write_quillet("send_request", [error] {
                return "zmq::poll exception. " + to_string_zmq_error(error);
            });
            throw zmq::error_t(error);
        }
        // Interrupted: poll again for what is left of this poll's time, so that signals
        // arriving faster than the time-out cannot stretch the exchange.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            item.revents = 0;
            return 0;
        }
        timeout = static_cast<long>(left.count());
    }
}

void RequestBroker::fetch_and_validate_reply(const std::string& request_kind, Message& reply) {
    auto trace = create_quillet("fetch_and_validate_reply");
    trace.message([&request_kind] { return "request: " + request_kind; });

    zmq::message_t frame;
    receive_frame(m_socket->handle(), frame, trace);

    MessageType reply_type = UNSET;
    if (frame.more()) {
        // A reply is one frame. Read the rest so the REQ socket is ready for the next request.
        while (frame.more()) {
            receive_frame(m_socket->handle(), frame, trace);
        }
        reply = Message();
    } else {
        try {
            Message received(std::move(frame));
            reply_type = received.get_type();
            reply = std::move(received);
        } catch (const std::runtime_error&) {
            // Failed verification: the frame is dropped and counts as uninterpretable.
            reply = Message();
            reply_type = UNSET;
        }
    }
    const std::string reply_kind = message_type_as_string(reply_type);
    trace.message([&reply_kind] { return "reply: " + reply_kind; });

    switch (reply_type) {
        case CLIENT_NOT_RECOGNISED:
            TAVIK_LOG_INFO << CLIENT_NOT_RECOGNISED_TEXT;
            raise(trace, TimeoutError(CLIENT_NOT_RECOGNISED_TEXT));
        case UNSET:
        case INVALID_PROTOCOL:
            raise(trace, BadReply(bad_reply_text(request_kind, reply_kind)));
        case BAD_REQUEST:
            raise(trace, BadRequest("Bad request message: " + request_kind + ". " + simple_reply_text(reply)));
        default:
            break;
    }
}

void RequestBroker::ping_server_if_quiet(const std::string& connection_id) {
    if (std::chrono::steady_clock::now() - m_last_request < m_quiet_period) {
        return;
    }
    auto trace = create_quillet("ping_server_if_quiet");
    Message ping(HEARTBEAT_PING, connection_id, 0, std::string());
    Message echo;
    send_request(ping, echo);
    if (echo.get_type() != HEARTBEAT_ECHO) {
        const std::string reply_kind = message_type_as_string(echo.get_type());
        trace.message("invalid response: " + reply_kind);
        throw InvalidResponse(
            "invalid response from server, expected: HEARTBEAT_ECHO, received: " + reply_kind);
    }
}

namespace testability {

void set_heartbeat_quiet_period(RequestBroker& broker, std::chrono::nanoseconds period) {
    broker.m_quiet_period = period;
}

}  // namespace testability

}  // namespace ipc_tools
