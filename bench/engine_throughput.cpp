// The engine client's read throughput against the stand-in server answering at once, beside
// a raw ZeroMQ REQ loop that makes the same exchanges (the same request frames, built by the
// engine's own read buffer, and the same number of round trips per read: push the group, pull
// once, and at the end pull until every read is back) in the same run. The raw loop neither
// copies, verifies nor decodes; it is the ceiling for one request in flight.
//
// Usage: bench_engine_throughput [scale]   (scale multiplies the read counts; default 1)
// Prints, per workload: reads/s and samples/s of both and the engine's share of the ceiling.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "basecall_client/basecall_client.h"
#include "basecall_client/client_connection_state.h"
#include "basecall_client/connection_protocol.h"
#include "basecall_client/read_buffer.h"
#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "standin_server/server.h"
#include "tests/basecall_client/read_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t POLL_TIMEOUT_MS = 10000;
constexpr std::uint64_t LONG_WAIT_MS = 600000;

struct Workload {
    const char* name;
    std::uint64_t samples;
    std::uint64_t reads;
    bool batched;
};

ipc_tools::ConnectionInfo connection_request() {
    ipc_tools::ConnectionInfo info;
    info.config = "dna_standin_fast";
    info.client_name = "bench";
    info.timeout = 60000;
    return info;
}

interfaces::ReadList make_reads(std::uint64_t first_tag, const Workload& w) {
    return basecall_test::make_reads(first_tag, std::vector<std::uint64_t>(w.reads, w.samples));
}

// Reads back per reply: one for a called read, the batch's size for a completed batch.
std::uint64_t reads_in_reply(const zmq::message_t& frame) {
    const auto* root = tavik_ipc::GetMessageData(frame.data());
    if (root->content_type() == tavik_ipc::Content_ReadBlockData) {
        return 1;
    }
    if (const auto* batch = root->content_as_ReadBatchData(); batch != nullptr && batch->blocks() != nullptr) {
        return batch->blocks()->size();
    }
    return 0;
}

class RawLoop {
public:
    RawLoop(const std::string& endpoint, std::string connection_id)
        : m_socket(m_context, zmq::socket_type::req), m_connection_id(std::move(connection_id)) {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.connect(endpoint);
    }

    // Seconds for the workload.
    double run(const Workload& w, std::uint64_t first_tag) {
        basecall_service::ReadBuffer buffer;
        buffer.set_max_input_queue_size(1u << 30);
        buffer.set_connection_id(m_connection_id);
        interfaces::ReadList reads = make_reads(first_tag, w);
        if (w.batched) {
            buffer.queue_reads(reads, 0);
        } else {
            for (auto& read : reads) {
                buffer.queue_read(*read, 0);
            }
        }
        const ipc_tools::Message pull(ipc_tools::MessageType::GET_FIRST_CALLED_BLOCK, m_connection_id, 0, "");
        std::uint64_t back = 0;
        const auto start = Clock::now();
        while (buffer.num_queued_reads() > 0) {
            for (const auto& message : buffer.next_read_messages()) {
                exchange(message);
            }
            buffer.reads_submitted();
            back += exchange(pull);
        }
        while (back < w.reads) {
            back += exchange(pull);
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

private:
    std::uint64_t exchange(const ipc_tools::Message& message) {
        ipc_tools::Message request = message.copy();
        zmq::message_t frame;
        request.transfer_to_zmq(frame);
        m_socket.send(frame, zmq::send_flags::none);
        zmq::message_t reply;
        (void)m_socket.recv(reply, zmq::recv_flags::none);
        return reads_in_reply(reply);
    }

    zmq::context_t m_context;
    zmq::socket_t m_socket;
    std::string m_connection_id;
};

double run_engine(const std::string& address, const Workload& w, std::uint64_t first_tag) {
    basecall_service::BasecallClient client(256000, 100, 10, false, false, nullptr);
    client.connect(address, POLL_TIMEOUT_MS, 30, connection_request());
    interfaces::ReadList reads = make_reads(first_tag, w);
    const auto start = Clock::now();
    std::thread producer([&] {
        if (w.batched) {
            // Lists of the size one batch holds, as a caller feeding short reads would.
            constexpr std::size_t LIST = 64;
            while (!reads.empty()) {
                interfaces::ReadList list;
                auto end = reads.begin();
                std::advance(end, std::min(reads.size(), LIST));
                list.splice(list.end(), reads, reads.begin(), end);
                client.pass_reads(list, LONG_WAIT_MS);
            }
        } else {
            for (auto& read : reads) {
                client.pass_read(*read, LONG_WAIT_MS);
            }
        }
    });
    interfaces::ReadList out;
    while (out.size() < w.reads) {
        client.get_completed_reads(out, interfaces::ReadPriority{});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    producer.join();
    client.disconnect();
    return seconds;
}

std::string raw_connection_id(const std::string& address) {
    basecall_service::ClientConnectionState state;
    basecall_service::ConnectionProtocol protocol(state);
    protocol.set_connection_params(address, POLL_TIMEOUT_MS);
    if (protocol.establish_server_connection(connection_request(), 30) == nullptr) {
        std::fprintf(stderr, "raw loop could not register: %s\n", to_string(protocol.error_state()).c_str());
        std::exit(1);
    }
    return protocol.get_connected_info().client_uid;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    standin_server::StandinServer server;
    server.start({"tcp://127.0.0.1:0"});
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const auto scaled = [scale](std::uint64_t n) { return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n * scale)); };
    const std::vector<Workload> workloads = {
            {"4k_one_by_one", 4000, scaled(4000), false},
            {"4k_batched", 4000, scaled(20000), true},
            {"1M_in_blocks", 1000000, scaled(40), false},
    };
    RawLoop raw("tcp://" + address, raw_connection_id(address));
    std::uint64_t tag = 1;
    std::printf("%-14s %12s %14s %12s %14s %7s\n", "workload", "engine r/s", "engine smp/s", "raw r/s", "raw smp/s",
                "ratio");
    for (const auto& w : workloads) {
        server.requests().clear();
        const double raw_s = raw.run(w, tag);
        tag += w.reads;
        server.requests().clear();
        const double engine_s = run_engine(address, w, tag);
        tag += w.reads;
        const double n = static_cast<double>(w.reads);
        const double samples = n * static_cast<double>(w.samples);
        std::printf("%-14s %12.0f %14.3g %12.0f %14.3g %6.1f%%\n", w.name, n / engine_s, samples / engine_s, n / raw_s,
                    samples / raw_s, 100.0 * raw_s / engine_s);
    }
    server.stop();
    return 0;
}
