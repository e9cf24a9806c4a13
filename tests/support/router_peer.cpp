/*
 * Serves a ROUTER socket from a background thread. serve polls in 20 ms steps so that it sees the
 * destructor's stop flag. It reads each multipart message, records the last frame under the mutex
 * before the handler runs, and sends the handler's frames back to the sender's identity.
 */
#include "tests/support/router_peer.h"

#include <chrono>
#include <utility>

namespace tavik::test {

namespace {
// How often the serving thread looks at the stop flag.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(20);
}  // namespace

RouterPeer::RouterPeer(Transport transport, Handler handler)
    : m_handler(std::move(handler)),
      m_socket(m_context, zmq::socket_type::router),
      m_endpoint(m_socket, transport) {
    // With linger 0, close drops unsent replies instead of blocking on a peer that is gone.
    m_socket.set(zmq::sockopt::linger, 0);
    // Started in the body, after every member the thread uses has been built.
    m_thread = std::thread([this] { serve(); });
}

RouterPeer::~RouterPeer() {
    m_stop = true;
    // The join comes before close, because the socket is used only by the serving thread and
    // ZeroMQ sockets are not thread-safe.
    m_thread.join();
    m_socket.close();
}

std::vector<std::string> RouterPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RouterPeer::serve() {
    while (!m_stop) {
        zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, POLL_PERIOD) == 0) {
            continue;
        }
        // Envelope of a REQ peer: identity, empty delimiter, then the request frame.
        std::vector<zmq::message_t> parts;
        do {
            parts.emplace_back();
            (void)m_socket.recv(parts.back(), zmq::recv_flags::none);
        } while (parts.back().more());
        // Without identity, delimiter and request the message is dropped unrecorded; a DEALER
        // sending one frame arrives as two parts.
        if (parts.size() < 3) {
            continue;
        }
        const std::string request = parts.back().to_string();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        // The handler runs without the mutex, so requests() does not wait on it.
        const std::vector<std::string> replies = m_handler(request);
        if (replies.empty()) {
            continue;
        }
        (void)m_socket.send(parts[0], zmq::send_flags::sndmore);
        (void)m_socket.send(zmq::message_t(), zmq::send_flags::sndmore);
        // The identity frame routes the reply, and the empty delimiter is what a REQ peer expects.
        // With 3 replies, frames 0 and 1 carry sndmore and frame 2 ends the message.
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const auto flags = i + 1 < replies.size() ? zmq::send_flags::sndmore : zmq::send_flags::none;
            (void)m_socket.send(zmq::buffer(replies[i]), flags);
        }
    }
}

}  // namespace tavik::test
