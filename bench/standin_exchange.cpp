// The stand-in server must never be the bottleneck of a client benchmark: its
// own handling of an exchange (verify, dispatch, call, build the reply, log)
// is timed in process, next to the request broker's full round trip to a
// running server over loopback TCP. The round-trip benchmarks report the
// counter `server_fraction`: the in-process handling time of the same
// exchange divided by the round-trip time; it should stay a small fraction.
// The in-process frames are aligned, as the socket hands over most large
// frames; the server copies a misaligned one first. Replies are handed to the
// socket without a copy, so the in-process time holds all the server's work
// on a frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ipc_tools/message.h"
#include "ipc_tools/request_broker.h"
#include "standin_server/protocol.h"
#include "standin_server/server.h"

namespace {

using standin_server::Clock;
using Frame = std::vector<uint8_t>;

const std::string CONFIG = "dna_standin_fast";
constexpr std::size_t LOG_CLEAR_INTERVAL = 4096;  // keeps the request log from growing without bound

Frame finish(flatbuffers::FlatBufferBuilder& builder, const std::string& connection_id, tavik_ipc::Content type,
             flatbuffers::Offset<void> content) {
    const tavik_ipc::ProtocolVersion version{16, 0, 0};
    const auto id = builder.CreateString(connection_id);
    tavik_ipc::FinishMessageDataBuffer(builder, tavik_ipc::CreateMessageData(builder, &version, id, type, content));
    return Frame(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

Frame simple_request(tavik_ipc::SimpleRequestType type, const std::string& connection_id, const std::string& text = {}) {
    flatbuffers::FlatBufferBuilder builder(256);
    const auto content = tavik_ipc::CreateSimpleRequestDataDirect(builder, type, 0, text.empty() ? nullptr : text.c_str());
    return finish(builder, connection_id, tavik_ipc::Content_SimpleRequestData, content.Union());
}

Frame read_block(const std::string& connection_id, std::size_t samples) {
    std::vector<int16_t> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        signal[i] = static_cast<int16_t>(300 + (i * 37) % 211);
    }
    flatbuffers::FlatBufferBuilder builder(2 * samples + 512);
    const auto block = tavik_ipc::CreateReadBlockDataDirect(
        builder, tavik_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK, 1, 0, 1, static_cast<uint32_t>(samples), 1.5f, 0.25f,
        "bench_read", &signal, 0, 0, 0, "bench_read");
    return finish(builder, connection_id, tavik_ipc::Content_ReadBlockData, block.Union());
}

// The exchanges of one benchmark case: a heartbeat, or a read pushed and its result pulled.
std::vector<Frame> exchange_frames(const std::string& connection_id, std::size_t samples) {
    if (samples == 0) {
        return {simple_request(tavik_ipc::SimpleRequestType_HEARTBEAT_PING, connection_id)};
    }
    return {read_block(connection_id, samples),
            simple_request(tavik_ipc::SimpleRequestType_GET_FIRST_CALLED_BLOCK, connection_id)};
}

// Registers a client directly with a protocol; returns its connection id.
std::string register_client(standin_server::StandinProtocol& protocol) {
    const Frame load = simple_request(tavik_ipc::SimpleRequestType_LOAD_CONFIG, "", CONFIG);
    protocol.handle(load.data(), load.size());
    const Frame connect = simple_request(tavik_ipc::SimpleRequestType_CONNECT, "", CONFIG + ":>timeout_interval=600000>client_name=bench");
    const auto outcome = protocol.handle(connect.data(), connect.size());
    const auto* reply = tavik_ipc::GetMessageData(outcome.reply->data())->content_as_SimpleReplyData();
    const std::string text = reply->text()->str();
    const std::string key = ">client_uid=";
    const std::size_t begin = text.find(key) + key.size();
    return text.substr(begin, text.find('>', begin) - begin);
}

// Mean in-process handling time of one round of `frames`, over `rounds` rounds.
double handling_seconds(const std::vector<Frame>& frames, standin_server::StandinProtocol& protocol,
                        standin_server::RequestLog& log, std::size_t rounds) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < rounds; ++i) {
        for (const Frame& frame : frames) {
            benchmark::DoNotOptimize(protocol.handle(frame.data(), frame.size()));
        }
        if (i % LOG_CLEAR_INTERVAL == 0) {
            log.clear();
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(rounds);
}

void BM_StandinHandling(benchmark::State& state) {
    standin_server::RequestLog log;
    standin_server::StandinProtocol protocol(standin_server::Scenario::standard(), log);
    const auto frames = exchange_frames(register_client(protocol), static_cast<std::size_t>(state.range(0)));
    // A refused request is cheap: time only exchanges the server serves in full.
    for (const Frame& frame : frames) {
        const auto outcome = protocol.handle(frame.data(), frame.size());
        const auto* reply = tavik_ipc::GetMessageData(outcome.reply->data())->content_as_SimpleReplyData();
        if (reply != nullptr && reply->type() != tavik_ipc::SimpleReplyType_HEARTBEAT_ECHO &&
            reply->type() != tavik_ipc::SimpleReplyType_RAW_BLOCK_ACCEPTED) {
            state.SkipWithError("the stand-in server refused a benchmark request");
            return;
        }
    }
    std::size_t rounds = 0;
    for (auto _ : state) {
        for (const Frame& frame : frames) {
            benchmark::DoNotOptimize(protocol.handle(frame.data(), frame.size()));
        }
        if (++rounds % LOG_CLEAR_INTERVAL == 0) {
            log.clear();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(rounds * frames.size()));
}

void BM_BrokerRoundTripToStandin(benchmark::State& state) {
    const auto samples = static_cast<std::size_t>(state.range(0));
    standin_server::StandinServer server;
    server.start({"tcp://127.0.0.1:0"});
    ipc_tools::RequestBroker broker;
    broker.prepare_connection(server.endpoint().substr(std::string("tcp://").size()), 5000);
    auto send = [&](const Frame& bytes) {
        ipc_tools::Message request(zmq::message_t(bytes.data(), bytes.size()));
        ipc_tools::Message reply;
        broker.send_request(request, reply);
        return reply.get_type();
    };
    // Register over the wire, then replay the same exchanges as the in-process case.
    send(simple_request(tavik_ipc::SimpleRequestType_LOAD_CONFIG, "", CONFIG));
    ipc_tools::Message connect(ipc_tools::CONNECT, "", 2, CONFIG + ":>timeout_interval=600000>client_name=bench");
    ipc_tools::Message connected;
    broker.send_request(connect, connected);
    const std::string text = connected.get_message_data()->content_as_SimpleReplyData()->text()->str();
    const std::size_t begin = text.find("=") + 1;
    const auto frames = exchange_frames(text.substr(begin, text.find('>', begin) - begin), samples);

    std::size_t rounds = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (const Frame& frame : frames) {
            benchmark::DoNotOptimize(send(frame));
        }
        if (++rounds % LOG_CLEAR_INTERVAL == 0) {
            server.requests().clear();
        }
    }
    const double round_trip = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(rounds);
    server.stop();

    standin_server::RequestLog log;
    standin_server::StandinProtocol protocol(standin_server::Scenario::standard(), log);
    const auto local = exchange_frames(register_client(protocol), samples);
    const double handling = handling_seconds(local, protocol, log, std::max<std::size_t>(rounds, 100));
    state.counters["server_fraction"] = handling / round_trip;
    state.SetItemsProcessed(static_cast<int64_t>(rounds * frames.size()));
}

// 0: a heartbeat; otherwise a read of that many samples pushed and its result pulled.
BENCHMARK(BM_StandinHandling)->Arg(0)->Arg(4000)->Arg(40000)->Arg(400000);
BENCHMARK(BM_BrokerRoundTripToStandin)->Arg(0)->Arg(4000)->Arg(40000)->Arg(400000)->UseRealTime();

}  // namespace
