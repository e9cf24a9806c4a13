/*
 * Binds the socket either on loopback TCP with a system-picked port or on an IPC path in a new
 * temporary folder, keeping the connect endpoint and the broker's form of it.
 */
#include "tests/support/loopback_endpoint.h"

namespace tavik::test {

namespace {
constexpr char TCP_SCHEME[] = "tcp://";
}

const char* transport_name(Transport transport) {
    return transport == Transport::tcp ? "tcp" : "ipc";
}

LoopbackEndpoint::LoopbackEndpoint(zmq::socket_t& socket, Transport transport) {
    if (transport == Transport::tcp) {
        socket.bind("tcp://127.0.0.1:*");
        // Reads back the port that the wildcard bind chose.
        m_endpoint = socket.get(zmq::sockopt::last_endpoint);
        m_broker_address = m_endpoint.substr(std::string(TCP_SCHEME).size());  // "127.0.0.1:<port>"
        return;
    }
    m_folder.emplace();
    m_endpoint = "ipc://" + (m_folder->path() / "peer.sock").string();
    m_broker_address = m_endpoint;
    socket.bind(m_endpoint);  // on failure the folder goes with the member
}

}  // namespace tavik::test
