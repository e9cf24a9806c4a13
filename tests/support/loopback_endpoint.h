#pragma once
// Binds a test's ZeroMQ socket where only this machine can reach it: on 127.0.0.1 with a port
// the system picks, or on an IPC path in a fresh temporary folder, which goes again with this
// object. Used by the stand-in peers of the transport tests and benchmarks.
//
// Thread-safety: none needed; it is made and destroyed by the socket's owner. Close the socket
// before this object goes, so the IPC path is no longer in use when its folder is removed.

#include <optional>
#include <string>

#include <zmq.hpp>

#include "tests/support/temp_folder.h"

namespace tavik::test {

enum class Transport { tcp, ipc };

/// "tcp" or "ipc", for test names.
const char* transport_name(Transport transport);

class LoopbackEndpoint {
public:
    /// Binds `socket`; throws what ZeroMQ or the file system throws, leaving no folder behind.
    LoopbackEndpoint(zmq::socket_t& socket, Transport transport);

    LoopbackEndpoint(const LoopbackEndpoint&) = delete;
    LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;

    /// The bound endpoint as a raw ZeroMQ socket connects to it ("tcp://..." or "ipc://...").
    const std::string& endpoint() const { return m_endpoint; }
    /// The same endpoint as a broker is given it: "host:port", or the IPC address unchanged.
    const std::string& broker_address() const { return m_broker_address; }

private:
    std::optional<TempFolder> m_folder;  // the IPC path's
    std::string m_endpoint;
    std::string m_broker_address;
};

}  // namespace tavik::test
