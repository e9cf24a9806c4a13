// The stand-in basecall server: a ZeroMQ ROUTER socket (so that it can
// withhold or delay one client's reply and still serve the others) bound on
// TCP ports of 127.0.0.1 and/or IPC paths, served by one thread that this
// object owns and joins.
//
// Usage from a test:
//     StandinServer server;                       // the standard scenario
//     server.start({"tcp://127.0.0.1:0"});        // port 0: any free port
//     connect a client to server.endpoint() ...
//     server.requests().wait_for_count("CONNECT", 1, 10s);
//     server.restart();                           // same endpoints, fresh state
//
// Thread-safe: start, stop, restart and the accessors may be called from any
// thread; the protocol state is guarded by the protocol's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin_server/faults.h"
#include "standin_server/protocol.h"
#include "standin_server/request_log.h"
#include "standin_server/scenario.h"

namespace zmq {
class context_t;
class socket_t;
}  // namespace zmq

namespace standin_server {

class StandinServer {
public:
    explicit StandinServer(Scenario scenario = Scenario::standard());
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds every address and starts serving with a fresh server state (no
    // clients, nothing loaded). An address is "tcp://<host>:<port>" (port 0 or
    // "*" picks a free port), "ipc://<path>", or a bare port number (TCP on
    // 127.0.0.1). Throws std::runtime_error naming the address that cannot be
    // bound, or when already running.
    void start(const std::vector<std::string>& addresses);
    // Stops serving and joins the server thread; replies still delayed are
    // dropped. Does nothing when not running.
    void stop();
    // Stops and starts again on the endpoints bound before, with a fresh state.
    void restart();
    bool running() const;

    // The endpoints bound by the last start, with the ports actually chosen.
    std::vector<std::string> endpoints() const;
    std::string endpoint() const;  // the first one
    uint16_t port() const;         // port of the first TCP endpoint; 0 when none

    RequestLog& requests() { return m_log; }
    StandinProtocol& protocol() { return m_protocol; }
    void add_fault(FaultRule rule) { m_protocol.add_fault(std::move(rule)); }
    void clear_faults() { m_protocol.clear_faults(); }
    // Forgets every client while serving on: their next request is not recognised.
    void forget_clients() { m_protocol.forget_clients(); }

private:
    void start_locked(const std::vector<std::string>& addresses);
    void stop_locked();

    RequestLog m_log;
    StandinProtocol m_protocol;
    mutable std::mutex m_mutex;  // guards the members below
    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_control;  // the stop signal's sending end
    std::thread m_thread;
    std::vector<std::string> m_endpoints;
};

// "5555" -> "tcp://127.0.0.1:5555"; a TCP port 0 becomes "*"; anything else is kept.
std::string bind_address(const std::string& address);

}  // namespace standin_server
