// The engine client's read throughput against the stand-in server answering at once, beside
// a raw ZeroMQ REQ loop that makes the same exchanges (the same request frames, built by the
// engine's own read buffer, and the same number of round trips per read: push the group, pull
// once, and at the end pull until every read is back) in the same run. The raw loop copies each
// request as the engine does, but neither verifies nor decodes; it is the ceiling for one
// request in flight. Both run in turn, several times, and the medians are compared, so that a
// burst of load on a shared machine does not decide the ratio.
//
// Usage: bench_engine_throughput [scale [workload [repeats]]]
//   scale multiplies the read counts (default 1); workload runs only the one of that name
//   (for profiling one workload at a time); repeats of each side (default 3).
// Prints, per workload (medians): reads/s and samples/s of both and the engine's share of the
// ceiling; the round trips per read of both (the engine's as the server logged them) and the raw
// loop's time per round trip; the CPU time per
// read of the engine's worker thread and of the raw loop's thread; and the reads/s of a third
// loop making the same exchanges through the engine's request broker, with the engine's share
// of that.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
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
#include "ipc_tools/request_broker.h"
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

// One run of one side: wall time, CPU time of the thread that makes the exchanges, round trips.
struct Run {
    double seconds = 0;
    double cpu_seconds = 0;
    std::uint64_t round_trips = 0;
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

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time so far of this process's threads of the given name, from the scheduler's own
// nanosecond count (/proc/self/task/*/schedstat).
double named_threads_cpu_seconds(const std::string& name) {
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(tasks)) {
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(folder + "/comm"), comm);
        if (comm != name) {
            continue;
        }
        unsigned long long on_cpu_ns = 0;
        std::ifstream(folder + "/schedstat") >> on_cpu_ns;
        total += static_cast<double>(on_cpu_ns) * 1e-9;
    }
    closedir(tasks);
    return total;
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

// Pushes and pulls the workload's reads on the calling thread, one request at a time, as the
// engine's exchange would, through `Exchange` (one round trip, answering the reads the reply
// brings back).
template <typename Exchange>
Run run_loop(Exchange& exchange, const std::string& connection_id, const Workload& w, std::uint64_t first_tag) {
    basecall_service::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1u << 30);
    buffer.set_connection_id(connection_id);
    interfaces::ReadList reads = make_reads(first_tag, w);
    if (w.batched) {
        buffer.queue_reads(reads, 0);
    } else {
        for (auto& read : reads) {
            buffer.queue_read(*read, 0);
        }
    }
    const ipc_tools::Message pull(ipc_tools::MessageType::GET_FIRST_CALLED_BLOCK, connection_id, 0, "");
    std::uint64_t back = 0;
    Run run;
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    while (buffer.num_queued_reads() > 0) {
        for (const auto& message : buffer.next_read_messages()) {
            exchange(message);
            ++run.round_trips;
        }
        buffer.reads_submitted();
        back += exchange(pull);
        ++run.round_trips;
    }
    while (back < w.reads) {
        back += exchange(pull);
        ++run.round_trips;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_seconds = thread_cpu_seconds() - cpu_start;
    return run;
}

// The ceiling: a bare REQ socket that sends a copy of each message (the engine copies each one
// too, so that a group survives a refusal) and receives the reply, nothing more.
class RawExchange {
public:
    explicit RawExchange(const std::string& endpoint) : m_socket(m_context, zmq::socket_type::req) {
        m_socket.set(zmq::sockopt::linger, 0);
        m_socket.connect(endpoint);
    }

    std::uint64_t operator()(const ipc_tools::Message& message) {
        ipc_tools::Message request = message.copy();
        zmq::message_t frame;
        request.transfer_to_zmq(frame);
        m_socket.send(frame, zmq::send_flags::none);
        zmq::message_t reply;
        (void)m_socket.recv(reply, zmq::recv_flags::none);
        return reads_in_reply(reply);
    }

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
};

// The same exchanges through the engine's request broker: its bounded polls, the verification
// of each reply (with its aligned copy) when received and once more when read, as the engine's
// transport must; no decoding, no read buffer between threads. What separates it from the raw
// loop is the transport's prescribed cost; what separates the engine from it is the engine's.
class BrokerExchange {
public:
    explicit BrokerExchange(const std::string& address) { m_broker.prepare_connection(address, POLL_TIMEOUT_MS); }

    std::uint64_t operator()(const ipc_tools::Message& message) {
        ipc_tools::Message request = message.copy();
        ipc_tools::Message reply;
        m_broker.send_request(request, reply);
        const auto* root = reply.get_message_data();
        if (root->content_type() == tavik_ipc::Content_ReadBlockData) {
            return 1;
        }
        const auto* batch = root->content_as_ReadBatchData();
        return batch != nullptr && batch->blocks() != nullptr ? batch->blocks()->size() : 0;
    }

private:
    ipc_tools::RequestBroker m_broker;
};

Run run_engine(const std::string& address, const Workload& w, std::uint64_t first_tag) {
    basecall_service::BasecallClient client(256000, 100, 10, false, false, nullptr);
    client.connect(address, POLL_TIMEOUT_MS, 30, connection_request());
    interfaces::ReadList reads = make_reads(first_tag, w);
    const double cpu_start = named_threads_cpu_seconds("client_worker");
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
    // The caller hands each called read on and lets it go, as a streaming caller would (the raw
    // loop keeps nothing either).
    std::uint64_t back = 0;
    while (back < w.reads) {
        interfaces::ReadList out;
        client.get_completed_reads(out, interfaces::ReadPriority{});
        back += out.size();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu_seconds = named_threads_cpu_seconds("client_worker") - cpu_start;
    producer.join();
    client.disconnect();
    return run;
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

// Read exchanges the server answered since its log was cleared: pushes and pulls, not the
// connection's own requests nor heartbeats.
std::uint64_t read_exchanges(const standin_server::RequestLog& log) {
    std::uint64_t n = 0;
    for (const char* kind : {"PASS_READ_BATCH", "PASS_FIRST_RAW_BLOCK", "PASS_NEXT_RAW_BLOCK", "GET_FIRST_CALLED_BLOCK",
                             "GET_NEXT_CALLED_BLOCK"}) {
        n += log.count(kind);
    }
    return n;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string only = argc > 2 ? argv[2] : "";
    const int repeats = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    standin_server::StandinServer server;
    server.start({"tcp://127.0.0.1:0"});
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const auto scaled = [scale](std::uint64_t n) { return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n * scale)); };
    const std::vector<Workload> workloads = {
            {"4k_one_by_one", 4000, scaled(4000), false},
            {"4k_batched", 4000, scaled(20000), true},
            {"1M_in_blocks", 1000000, scaled(40), false},
    };
    const std::string connection_id = raw_connection_id(address);
    RawExchange raw("tcp://" + address);
    BrokerExchange broker(address);
    std::uint64_t tag = 1;
    std::printf("%-14s %11s %12s %11s %12s %7s %8s %8s %9s %11s %11s %9s %7s\n", "workload", "engine r/s",
                "engine smp/s", "raw r/s", "raw smp/s", "ratio", "RT/read", "RT/read", "us/RT", "engine cpu", "raw cpu",
                "broker", "engine/");
    std::printf("%-14s %11s %12s %11s %12s %7s %8s %8s %9s %11s %11s %9s %7s\n", "", "", "", "", "", "", "(raw)",
                "(engine)", "(raw)", "us/read", "us/read", "r/s", "broker");
    for (const auto& w : workloads) {
        if (!only.empty() && only != w.name) {
            continue;
        }
        const double n = static_cast<double>(w.reads);
        std::vector<double> engine_s, raw_s, broker_s, engine_cpu, raw_cpu, round_trip;
        double trips_per_read = 0;
        double engine_trips_per_read = 0;
        for (int r = 0; r < repeats; ++r) {
            server.requests().clear();
            const Run raw_run = run_loop(raw, connection_id, w, tag);
            tag += w.reads;
            server.requests().clear();
            const Run broker_run = run_loop(broker, connection_id, w, tag);
            tag += w.reads;
            server.requests().clear();
            const Run engine_run = run_engine(address, w, tag);
            engine_trips_per_read = static_cast<double>(read_exchanges(server.requests())) / n;
            tag += w.reads;
            raw_s.push_back(raw_run.seconds);
            raw_cpu.push_back(raw_run.cpu_seconds);
            broker_s.push_back(broker_run.seconds);
            engine_s.push_back(engine_run.seconds);
            engine_cpu.push_back(engine_run.cpu_seconds);
            round_trip.push_back(raw_run.seconds / static_cast<double>(raw_run.round_trips));
            trips_per_read = static_cast<double>(raw_run.round_trips) / n;
        }
        const double engine = median(engine_s);
        const double ceiling = median(raw_s);
        const double brokered = median(broker_s);
        const double samples = n * static_cast<double>(w.samples);
        std::printf("%-14s %11.0f %12.3g %11.0f %12.3g %6.1f%% %8.3f %8.3f %9.0f %11.1f %11.1f %9.0f %6.1f%%\n",
                    w.name, n / engine, samples / engine, n / ceiling, samples / ceiling, 100.0 * ceiling / engine,
                    trips_per_read, engine_trips_per_read, 1e6 * median(round_trip), 1e6 * median(engine_cpu) / n,
                    1e6 * median(raw_cpu) / n, n / brokered, 100.0 * brokered / engine);
        std::fflush(stdout);
    }
    server.stop();
    return 0;
}
