// One request exchange carrying a read block: the request broker against a raw ZeroMQ REQ/REP
// loop sending the same bytes to the same kind of peer, which answers at once. The broker adds
// its polls, the reply's verification and classification; it should keep at least 90% of the
// raw loop's exchanges per second.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <zmq.hpp>

#include "bench/ipc_block_fixture.h"
#include "ipc_tools/message.h"
#include "ipc_tools/request_broker.h"
#include "tests/support/loopback_endpoint.h"

namespace tavik_bench {
namespace {

enum Transport : int64_t { tcp = 0, ipc = 1 };

std::string bytes_of(ipc_tools::Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return frame.to_string();
}

/// A REP socket on its own thread that answers every request at once with the same reply.
class ImmediatePeer {
public:
    ImmediatePeer(Transport transport, std::string reply)
        : m_reply(std::move(reply)),
          m_socket(m_context, zmq::socket_type::rep),
          m_endpoint(m_socket, transport == ipc ? tavik::test::Transport::ipc : tavik::test::Transport::tcp) {
        m_socket.set(zmq::sockopt::linger, 0);
        m_thread = std::thread([this] { serve(); });
    }

    ~ImmediatePeer() {
        m_stop = true;
        m_thread.join();
        m_socket.close();
    }

    /// The bound endpoint, for a raw ZeroMQ socket.
    const std::string& address() const { return m_endpoint.endpoint(); }
    /// The same endpoint as a broker is given it: "host:port" or the IPC address.
    const std::string& broker_address() const { return m_endpoint.broker_address(); }

private:
    void serve() {
        zmq::message_t request;
        while (!m_stop) {
            zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(50)) == 0) {
                continue;
            }
            (void)m_socket.recv(request, zmq::recv_flags::none);
            (void)m_socket.send(zmq::buffer(m_reply), zmq::send_flags::none);
        }
    }

    std::string m_reply;
    zmq::context_t m_context{1};
    zmq::socket_t m_socket;
    tavik::test::LoopbackEndpoint m_endpoint;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string accepted_reply() {
    return bytes_of(ipc_tools::Message(ipc_tools::RAW_BLOCK_ACCEPTED, std::string(), 0, std::string()));
}

void count_exchanges(benchmark::State& state, std::size_t request_bytes) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request_bytes));
}

void BM_BrokerRoundTrip(benchmark::State& state) {
    const ipc_tools::Message block =
        build_block_message(make_signal(static_cast<std::size_t>(state.range(0))));
    const std::size_t request_bytes = bytes_of(block.copy()).size();
    ImmediatePeer peer(static_cast<Transport>(state.range(1)), accepted_reply());
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(peer.broker_address(), 10000);
    for (auto _ : state) {
        ipc_tools::Message request = block.copy();
        ipc_tools::Message reply;
        broker.send_request(request, reply);
        if (reply.get_type() != ipc_tools::RAW_BLOCK_ACCEPTED) {
            state.SkipWithError("unexpected reply");
            break;
        }
    }
    count_exchanges(state, request_bytes);
}

// The raw loop. With `poll_before_receive` it makes the one change the broker's design
// prescribes, a bounded poll before the receive, to show how much of any gap between the
// broker and the plain loop is the poll itself.
void raw_req_rep_round_trip(benchmark::State& state, bool poll_before_receive) {
    const std::string request_bytes =
        bytes_of(build_block_message(make_signal(static_cast<std::size_t>(state.range(0)))));
    ImmediatePeer peer(static_cast<Transport>(state.range(1)), accepted_reply());
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(peer.address());
    zmq::message_t reply;
    for (auto _ : state) {
        zmq::message_t request(request_bytes.data(), request_bytes.size());
        (void)socket.send(request, zmq::send_flags::none);
        if (poll_before_receive) {
            zmq_pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq_poll(&item, 1, 10000) != 1) {
                state.SkipWithError("no reply");
                break;
            }
        }
        (void)socket.recv(reply, poll_before_receive ? zmq::recv_flags::dontwait : zmq::recv_flags::none);
        benchmark::DoNotOptimize(reply.data());
    }
    count_exchanges(state, request_bytes.size());
}

void BM_RawReqRepRoundTrip(benchmark::State& state) {
    raw_req_rep_round_trip(state, false);
}

void BM_RawReqRepPollRoundTrip(benchmark::State& state) {
    raw_req_rep_round_trip(state, true);
}

// Broker and raw loop are registered side by side for each size, so both run under the same
// machine load.
const bool registered = [] {
    for (const int64_t samples : {4000, 16000, 64000, 256000}) {
        for (const int64_t transport : {tcp, ipc}) {
            for (const auto& entry :
                 {std::make_pair("BM_BrokerRoundTrip", &BM_BrokerRoundTrip),
                  std::make_pair("BM_RawReqRepRoundTrip", &BM_RawReqRepRoundTrip),
                  std::make_pair("BM_RawReqRepPollRoundTrip", &BM_RawReqRepPollRoundTrip)}) {
                benchmark::RegisterBenchmark(entry.first, entry.second)
                    ->ArgNames({"samples", "ipc"})
                    ->Args({samples, transport})
                    ->UseRealTime();
            }
        }
    }
    return true;
}();

}  // namespace
}  // namespace tavik_bench
