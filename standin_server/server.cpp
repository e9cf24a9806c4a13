#include "standin_server/server.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <zmq.hpp>
#include <zmq_addon.hpp>

namespace standin_server {

namespace {

// Both PAIR ends of the stop signal live in the server's context; any message arriving on it ends
// serve, whatever its content.
const char* const CONTROL_ENDPOINT = "inproc://standin-server-control";
// An address still in use is retried every 20 ms for up to 5 s, which is at most about 250 bind
// attempts.
constexpr auto BIND_RETRY_WINDOW = std::chrono::seconds(5);
constexpr auto BIND_RETRY_PAUSE = std::chrono::milliseconds(20);

// A reply held back until due, together with the routing envelope the router needs to reach the
// same peer later.
struct DelayedReply {
    Clock::time_point due;
    std::vector<zmq::message_t> envelope;
    frames::Frame frame;
    bool multipart = false;
};

// An empty string does not count as a bare port, so bind_address returns it unchanged.
bool is_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The frame as a message that owns it: a result of a long read is handed to
// the socket without another copy, and freed by it once sent.
zmq::message_t message_owning(frames::Frame frame) {
    auto owned = std::make_unique<frames::Frame>(std::move(frame));
    // ZeroMQ calls this with the hint once it is done with the bytes; wrapping the pointer back
    // into a unique_ptr deletes the Frame when the lambda returns.
    const auto release = [](void*, void* hint) {
        const std::unique_ptr<frames::Frame> sent(static_cast<frames::Frame*>(hint));
    };
    // If building the message throws, owned still holds the frame and frees it.
    zmq::message_t message(owned->data(), owned->size(), release, owned.get());
    owned.release();  // the message frees it from now on
    return message;
}

void send_reply(zmq::socket_t& router, std::vector<zmq::message_t>& envelope, frames::Frame frame,
                bool multipart = false) {
    // A peer that went away meanwhile is dropped silently by the ROUTER socket.
    for (zmq::message_t& part : envelope) {
        // With dontwait, a send that would block yields no value, and the reply is abandoned
        // rather than stalling the loop that serves every other client.
        if (!router.send(part, zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            return;
        }
    }
    if (multipart) {
        // The fault: the reply, then a copy of it as a second frame of the same message.
        zmq::message_t copy(frame.data(), frame.size());
        if (!router.send(message_owning(std::move(frame)), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
            return;
        }
        (void)router.send(copy, zmq::send_flags::dontwait);
        return;
    }
    (void)router.send(message_owning(std::move(frame)), zmq::send_flags::dontwait);
}

// Splits a received message into its routing envelope (the peer's identity up
// to and including the empty delimiter) and the request frames after it.
std::vector<zmq::message_t> request_frames(std::vector<zmq::message_t>& parts) {
    // Index 0 is the peer identity. For example, [id, "", req] gives body 2, request [req] and
    // envelope [id, ""]; [id, req] has no empty frame, so body stays 1, the request is [req] and
    // the envelope is just [id].
    std::size_t body = 1;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].size() == 0) {
            body = i + 1;
            break;
        }
    }
    std::vector<zmq::message_t> frames;
    for (std::size_t i = body; i < parts.size(); ++i) {
        frames.push_back(std::move(parts[i]));
    }
    // Drops the moved-from request parts, so parts keeps only the envelope that a reply is
    // prefixed with.
    parts.resize(std::min(body, parts.size()));
    return frames;
}

// Binds, retrying while a port or path of a previous run is still being released.
void bind_with_retry(zmq::socket_t& router, const std::string& address) {
    const auto give_up = Clock::now() + BIND_RETRY_WINDOW;
    for (;;) {
        try {
            router.bind(address);
            return;
        } catch (const zmq::error_t& error) {
            // Any error other than EADDRINUSE, or an address still in use once the window has
            // passed, is rethrown with the address in the message.
            if (error.num() != EADDRINUSE || Clock::now() >= give_up) {
                throw std::runtime_error("stand-in server cannot bind " + address + ": " + error.what());
            }
        }
        std::this_thread::sleep_for(BIND_RETRY_PAUSE);
    }
}

void serve(zmq::socket_t router, zmq::socket_t control, StandinProtocol& protocol) {
    std::vector<DelayedReply> delayed;
    for (;;) {
        // A timeout of -1 makes poll wait indefinitely when nothing is delayed. Otherwise the wait
        // runs to the earliest due time, rounded up: a reply due in 2.3 ms waits 3 ms, so poll
        // does not wake just early and spin. An overdue reply gives 0.
        long timeout_ms = -1;
        if (!delayed.empty()) {
            const auto next = std::min_element(delayed.begin(), delayed.end(), [](const auto& a, const auto& b) {
                                  return a.due < b.due;
                              })->due;
            timeout_ms = std::max<long>(
                0, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
        }
        zmq::pollitem_t items[] = {{control.handle(), 0, ZMQ_POLLIN, 0}, {router.handle(), 0, ZMQ_POLLIN, 0}};
        try {
            zmq::poll(items, 2, std::chrono::milliseconds(timeout_ms));
        } catch (const zmq::error_t& error) {
            if (error.num() == EINTR) {
                continue;
            }
            throw;
        }
        // The control end is checked first, so a stop wins over pending requests, and replies
        // still delayed are dropped with the vector.
        if ((items[0].revents & ZMQ_POLLIN) != 0) {
            return;
        }
        if ((items[1].revents & ZMQ_POLLIN) != 0) {
            // Drains every queued message without blocking, so one wakeup handles several requests
            // before delayed replies are looked at.
            for (;;) {
                std::vector<zmq::message_t> parts;
                if (!zmq::recv_multipart(router, std::back_inserter(parts), zmq::recv_flags::dontwait)) {
                    break;
                }
                if (parts.size() < 2) {
                    continue;  // no routing envelope: nobody to answer
                }
                const std::vector<zmq::message_t> request = request_frames(parts);
                // Exactly one request frame goes to handle; zero frames (an envelope only) or
                // several frames go to refuse_frames with their count.
                StandinProtocol::Outcome outcome =
                    request.size() == 1
                        ? protocol.handle(static_cast<const uint8_t*>(request.front().data()), request.front().size())
                        : protocol.refuse_frames(request.size());
                // An outcome without a reply withholds the answer, and the client receives
                // nothing.
                if (!outcome.reply) {
                    continue;
                }
                if (outcome.delay.count() > 0) {
                    delayed.push_back({Clock::now() + outcome.delay, std::move(parts), std::move(*outcome.reply),
                                       outcome.multipart});
                } else {
                    send_reply(router, parts, std::move(*outcome.reply), outcome.multipart);
                }
            }
        }
        // Runs on every pass, whether poll woke for a request or for the timeout; replies not yet
        // due wait for the next timeout.
        const auto now = Clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due <= now) {
                send_reply(router, it->envelope, std::move(it->frame), it->multipart);
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
}

}  // namespace

std::string bind_address(const std::string& address) {
    if (is_digits(address)) {
        return bind_address("tcp://127.0.0.1:" + address);
    }
    if (address.rfind("tcp://", 0) == 0) {
        // Only the text after the last colon counts as the port; ipc addresses never reach this
        // test.
        const std::size_t colon = address.rfind(':');
        if (colon != std::string::npos && address.substr(colon + 1) == "0") {
            return address.substr(0, colon + 1) + "*";
        }
    }
    return address;
}

// m_log is declared before m_protocol, so it is already constructed when the protocol receives it.
StandinServer::StandinServer(Scenario scenario) : m_protocol(std::move(scenario), m_log) {}

StandinServer::~StandinServer() { stop(); }

void StandinServer::start(const std::vector<std::string>& addresses) {
    std::lock_guard<std::mutex> lock(m_mutex);
    start_locked(addresses);
}

void StandinServer::start_locked(const std::vector<std::string>& addresses) {
    if (m_thread.joinable()) {
        throw std::runtime_error("stand-in server is already running");
    }
    if (addresses.empty()) {
        throw std::runtime_error("stand-in server needs at least one address");
    }
    // Each start gets a fresh context. Linger 0 on every socket lets closing them, and the
    // context, return without waiting for unsent messages.
    auto context = std::make_unique<zmq::context_t>(1);
    zmq::socket_t router(*context, zmq::socket_type::router);
    router.set(zmq::sockopt::linger, 0);
    std::vector<std::string> endpoints;
    for (const std::string& address : addresses) {
        // If any bind throws, the local context and router are destroyed during unwinding and no
        // member changes, so the server stays stopped.
        bind_with_retry(router, bind_address(address));
        // last_endpoint holds the port actually picked, so a "*" address is recorded with its real
        // port and a restart binds that same port.
        endpoints.push_back(router.get(zmq::sockopt::last_endpoint));
    }
    auto control = std::make_unique<zmq::socket_t>(*context, zmq::socket_type::pair);
    control->set(zmq::sockopt::linger, 0);
    control->bind(CONTROL_ENDPOINT);
    zmq::socket_t control_end(*context, zmq::socket_type::pair);
    control_end.set(zmq::sockopt::linger, 0);
    control_end.connect(CONTROL_ENDPOINT);

    m_protocol.reset();
    // The thread takes the router and its control end and owns them from here. m_protocol is reset
    // just before, so the thread starts from fresh state.
    m_thread = std::thread(serve, std::move(router), std::move(control_end), std::ref(m_protocol));
    m_context = std::move(context);
    m_control = std::move(control);
    m_endpoints = std::move(endpoints);
}

void StandinServer::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    stop_locked();
}

void StandinServer::stop_locked() {
    if (!m_thread.joinable()) {
        return;
    }
    // Blocks until the message is sent; serve only checks that the control socket is readable.
    m_control->send(zmq::str_buffer("stop"), zmq::send_flags::none);
    m_thread.join();
    // The order matters: the thread's sockets close when serve returns, this end closes next, and
    // only then is the context reset, because terminating a context waits for all of its sockets.
    m_control.reset();
    m_context.reset();  // closes the listeners: the endpoints are free again
}

void StandinServer::restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    stop_locked();
    // Passes a copy, because start_locked reassigns m_endpoints while it still reads the
    // addresses. If the server was never started, the list is empty and start throws.
    start_locked(std::vector<std::string>(m_endpoints));
}

bool StandinServer::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable();
}

std::vector<std::string> StandinServer::endpoints() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoints;
}

std::string StandinServer::endpoint() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoints.empty() ? std::string() : m_endpoints.front();
}

uint16_t StandinServer::port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& endpoint : m_endpoints) {
        if (endpoint.rfind("tcp://", 0) == 0) {
            return static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
        }
    }
    return 0;
}

}  // namespace standin_server
