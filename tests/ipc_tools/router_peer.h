#pragma once
// A small stand-in server for transport tests: one ZeroMQ ROUTER socket, bound on 127.0.0.1 or
// on an IPC path in a fresh temporary folder, served by its own thread. Each request is handed
// to a handler that returns the reply frames (none: the request is left unanswered; several: a
// multipart reply). The peer records what it received for the test to check.
//
// Thread-safety: the recorded requests are guarded; the handler runs on the peer's thread.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <zmq.hpp>

#include "tests/support/loopback_endpoint.h"

namespace tavik_test {

using Transport = test_support::Transport;

inline const char* transport_name(Transport transport) {
    return transport == Transport::tcp ? "tcp" : "ipc";
}

class RouterPeer {
public:
    /// Takes the request frame's bytes; returns the reply frames.
    using Handler = std::function<std::vector<std::string>(const std::string& request)>;

    RouterPeer(Transport transport, Handler handler)
        : m_handler(std::move(handler)),
          m_socket(m_context, zmq::socket_type::router),
          m_endpoint(m_socket, transport) {
        m_socket.set(zmq::sockopt::linger, 0);
        m_thread = std::thread([this] { serve(); });
    }

    ~RouterPeer() {
        m_stop = true;
        m_thread.join();
        m_socket.close();
    }

    RouterPeer(const RouterPeer&) = delete;
    RouterPeer& operator=(const RouterPeer&) = delete;

    /// The address to hand to a broker's prepare_connection.
    const std::string& address() const { return m_endpoint.broker_address(); }

    /// Every request frame received so far, in arrival order.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    void serve() {
        while (!m_stop) {
            zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) == 0) {
                continue;
            }
            // Envelope of a REQ peer: identity, empty delimiter, then the request frame.
            std::vector<zmq::message_t> parts;
            do {
                parts.emplace_back();
                (void)m_socket.recv(parts.back(), zmq::recv_flags::none);
            } while (parts.back().more());
            if (parts.size() < 3) {
                continue;
            }
            const std::string request = parts.back().to_string();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
            }
            const std::vector<std::string> replies = m_handler(request);
            if (replies.empty()) {
                continue;
            }
            (void)m_socket.send(parts[0], zmq::send_flags::sndmore);
            (void)m_socket.send(zmq::message_t(), zmq::send_flags::sndmore);
            for (std::size_t i = 0; i < replies.size(); ++i) {
                const auto flags = i + 1 < replies.size() ? zmq::send_flags::sndmore
                                                          : zmq::send_flags::none;
                (void)m_socket.send(zmq::buffer(replies[i]), flags);
            }
        }
    }

    Handler m_handler;
    zmq::context_t m_context{1};
    zmq::socket_t m_socket;
    test_support::LoopbackEndpoint m_endpoint;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace tavik_test
