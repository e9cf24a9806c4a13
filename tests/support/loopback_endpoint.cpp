#include "tests/support/loopback_endpoint.h"

#include <boost/filesystem/operations.hpp>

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
        m_endpoint = socket.get(zmq::sockopt::last_endpoint);
        m_broker_address = m_endpoint.substr(std::string(TCP_SCHEME).size());  // "127.0.0.1:<port>"
        return;
    }
    m_folder = boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("tavik-loopback-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_folder);
    m_endpoint = "ipc://" + (m_folder / "peer.sock").string();
    m_broker_address = m_endpoint;
    try {
        socket.bind(m_endpoint);
    } catch (...) {
        remove_folder();
        throw;
    }
}

LoopbackEndpoint::~LoopbackEndpoint() {
    remove_folder();
}

void LoopbackEndpoint::remove_folder() noexcept {
    if (!m_folder.empty()) {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_folder, ignored);
    }
}

}  // namespace tavik::test
