#pragma once
// A small stand-in server for transport tests: one ZeroMQ ROUTER socket, bound on 127.0.0.1 or
// on an IPC path in a fresh temporary folder, served by its own thread. Each request is handed
// to a handler that returns the reply frames (none: the request is left unanswered; several: a
// multipart reply). The peer records what it received for the test to check.
//
// Thread-safety: the recorded requests are guarded; the handler runs on the peer's thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "tests/support/loopback_endpoint.h"

namespace tavik::test {

class RouterPeer {
public:
    /// Takes the request frame's bytes; returns the reply frames.
    using Handler = std::function<std::vector<std::string>(const std::string& request)>;

    /// Binds and starts serving; throws what LoopbackEndpoint throws.
    RouterPeer(Transport transport, Handler handler);
    /// Stops and joins the serving thread.
    ~RouterPeer();

    RouterPeer(const RouterPeer&) = delete;
    RouterPeer& operator=(const RouterPeer&) = delete;

    /// The address to hand to a broker's prepare_connection.
    const std::string& address() const { return m_endpoint.broker_address(); }

    /// Every request frame received so far, in arrival order.
    std::vector<std::string> requests() const;

private:
    void serve();

    Handler m_handler;
    zmq::context_t m_context{1};
    zmq::socket_t m_socket;
    LoopbackEndpoint m_endpoint;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace tavik::test
