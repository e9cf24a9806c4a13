// Test support: a stand-in server together with a client-side request broker
// pointed at it, request builders written on the generated schema API, and
// readers of the replies.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_tools/connection_info.h"
#include "ipc_tools/exceptions.h"
#include "ipc_tools/ipc_tools.h"
#include "ipc_tools/message.h"
#include "ipc_tools/message_type.h"
#include "ipc_tools/request_broker.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"
#include "standin_server/deterministic_call.h"
#include "standin_server/read_result.h"
#include "standin_server/server.h"
#include "tests/support/wait.h"

namespace standin_server::testing {

using ipc_tools::Message;
using ipc_tools::MessageType;

constexpr uint32_t POLL_TIMEOUT_MS = 2500;  // generous: an exchange waits up to four polls of this
// The digitiser values every test read travels with; they shape its call.
constexpr Calibration TEST_CALIBRATION{1.5f, 0.25f};
constexpr auto LOG_WAIT = std::chrono::seconds(20);

// How long a delay fault holds its reply: long enough for another client's
// exchange to end first on a loaded machine, short enough not to idle the
// suite. The environment variable TAVIK_STANDIN_FAULT_DELAY_MS sets it for
// slower machines (emulation).
inline std::chrono::milliseconds fault_delay() {
    constexpr long DEFAULT_MS = 500;
    const char* text = std::getenv("TAVIK_STANDIN_FAULT_DELAY_MS");
    const long ms = text == nullptr ? DEFAULT_MS : std::strtol(text, nullptr, 10);
    return std::chrono::milliseconds(ms > 0 ? ms : DEFAULT_MS);
}

struct RawRead {
    uint32_t tag = 0;
    std::string read_id;
    std::vector<int16_t> signal;
};

inline std::vector<int16_t> make_signal(std::size_t samples, int salt) {
    std::vector<int16_t> signal(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        signal[i] = static_cast<int16_t>(300 + (static_cast<int>(i) * 37 + salt * 101) % 211);
    }
    return signal;
}

inline RawRead make_read(uint32_t tag, std::size_t samples) {
    return RawRead{tag, "read_" + std::to_string(tag), make_signal(samples, static_cast<int>(tag))};
}

// Fields of one outgoing raw block; defaults describe a whole read in one block.
struct BlockShape {
    uint32_t block_index = 0;
    uint32_t num_blocks = 1;
    std::size_t offset = 0;
    std::size_t count = SIZE_MAX;  // samples from `offset`; SIZE_MAX: to the end
    uint32_t duration = 0;         // 0: the read's length
    bool with_read_id = true;
    bool with_strand_id = true;
    Calibration calibration = TEST_CALIBRATION;
    std::optional<DuplexPairing> pairing = std::nullopt;
};

inline flatbuffers::Offset<tavik_ipc::ReadBlockData> add_raw_block(flatbuffers::FlatBufferBuilder& builder,
                                                                  const RawRead& read, const BlockShape& shape) {
    const std::size_t offset = std::min(shape.offset, read.signal.size());
    const std::size_t count = std::min(shape.count, read.signal.size() - offset);
    const auto samples = builder.CreateVector(read.signal.data() + offset, count);
    const auto read_id = shape.with_read_id ? builder.CreateString(read.read_id) : 0;
    const auto strand_id = shape.with_strand_id ? builder.CreateString(read.read_id) : 0;
    flatbuffers::Offset<tavik_ipc::DuplexPairingData> pairing = 0;
    if (shape.pairing) {
        pairing = tavik_ipc::CreateDuplexPairingDataDirect(builder, shape.pairing->sampling_rate,
                                                           shape.pairing->channel, shape.pairing->mux,
                                                           shape.pairing->run_id.c_str());
    }
    tavik_ipc::ReadBlockDataBuilder table(builder);
    table.add_type(shape.block_index == 0 ? tavik_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK
                                         : tavik_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
    table.add_read_tag(read.tag);
    table.add_block_index(shape.block_index);
    table.add_num_blocks(shape.num_blocks);
    table.add_duration(shape.duration != 0 ? shape.duration : static_cast<uint32_t>(read.signal.size()));
    table.add_daq_offset(shape.calibration.daq_offset);
    table.add_daq_scaling(shape.calibration.daq_scaling);
    table.add_read_id(read_id);
    table.add_strand_id(strand_id);
    table.add_duplex_pairing(pairing);
    table.add_raw_signal(samples);
    return table.Finish();
}

inline Message finish_request(flatbuffers::FlatBufferBuilder& builder, const std::string& connection_id,
                              tavik_ipc::Content type, flatbuffers::Offset<void> content) {
    const tavik_ipc::ProtocolVersion version{16, 0, 0};
    const auto id = builder.CreateString(connection_id);
    const auto root = tavik_ipc::CreateMessageData(builder, &version, id, type, content);
    tavik_ipc::FinishMessageDataBuffer(builder, root);
    return Message(builder);
}

inline Message raw_block(const std::string& connection_id, const RawRead& read, const BlockShape& shape = {}) {
    flatbuffers::FlatBufferBuilder builder(1024 + 2 * read.signal.size());
    const auto block = add_raw_block(builder, read, shape);
    return finish_request(builder, connection_id, tavik_ipc::Content_ReadBlockData, block.Union());
}

inline Message batch(const std::string& connection_id, const std::vector<RawRead>& reads,
                     const BlockShape& shape = {}) {
    flatbuffers::FlatBufferBuilder builder(4096);
    std::vector<flatbuffers::Offset<tavik_ipc::ReadBlockData>> blocks;
    for (const RawRead& read : reads) {
        blocks.push_back(add_raw_block(builder, read, shape));
    }
    const auto list = builder.CreateVector(blocks);
    const auto content = tavik_ipc::CreateReadBatchData(builder, tavik_ipc::ReadBatchType_PASS_READ_BATCH, list);
    return finish_request(builder, connection_id, tavik_ipc::Content_ReadBatchData, content.Union());
}

inline const tavik_ipc::SimpleReplyData* simple_of(const Message& reply) {
    return reply.get_message_data()->content_as_SimpleReplyData();
}
inline std::string reply_text(const Message& reply) {
    const auto* simple = simple_of(reply);
    return simple == nullptr || simple->text() == nullptr ? std::string() : simple->text()->str();
}
inline uint32_t reply_value(const Message& reply) {
    const auto* simple = simple_of(reply);
    return simple == nullptr ? 0 : simple->value();
}
inline const tavik_ipc::ReadBlockData* block_of(const Message& reply) {
    return reply.get_message_data()->content_as_ReadBlockData();
}

// The broker takes "host:port" or "ipc://path" (it puts "tcp://" in front of the rest).
inline std::string broker_address(const std::string& endpoint) {
    const std::string tcp = "tcp://";
    return endpoint.rfind(tcp, 0) == 0 ? endpoint.substr(tcp.size()) : endpoint;
}

// A stand-in server on a free loopback port and a broker connected to it.
class StandinPeer {
public:
    explicit StandinPeer(Scenario scenario = Scenario::standard(),
                         std::vector<std::string> addresses = {"tcp://127.0.0.1:0"},
                         uint32_t poll_timeout_ms = POLL_TIMEOUT_MS)
        : m_server(std::move(scenario)), m_poll_timeout_ms(poll_timeout_ms) {
        m_server.start(addresses);
        reconnect();
    }

    StandinServer& server() { return m_server; }
    ipc_tools::RequestBroker& broker() { return m_broker; }

    // A fresh socket, as a client does after a failed exchange.
    void reconnect() { m_broker.prepare_connection(broker_address(m_server.endpoint()), m_poll_timeout_ms); }
    // The same with another poll time-out from now on.
    void reconnect(uint32_t poll_timeout_ms) {
        m_poll_timeout_ms = poll_timeout_ms;
        reconnect();
    }

    Message send(Message request) {
        Message reply;
        m_broker.send_request(request, reply);
        return reply;
    }
    Message send(MessageType type, const std::string& connection_id = {}, uint32_t value = 0,
                 const std::string& text = {}) {
        return send(Message(type, connection_id, value, text));
    }

    // Loads `file` with a request of `kind`, polling through LOADING for a bounded time;
    // returns the final reply (the last LOADING one, with a test failure, when it never ends).
    Message load(MessageType kind, const std::string& file) {
        Message reply;
        tavik::test::wait_for(tavik::test::generous_wait(), [&] {
            reply = send(kind, {}, 0, file);
            return reply.get_type() != ipc_tools::LOADING;
        }, "the stand-in server to finish loading " + file);
        return reply;
    }

    // Loads the configuration and registers with `options` (">key=value..." items); returns the client id.
    std::string connect(const std::string& config = "dna_standin_fast", const std::string& options = {}) {
        EXPECT_EQ(load(ipc_tools::LOAD_CONFIG, config).get_type(), ipc_tools::SUCCESS);
        const Message reply =
            send(ipc_tools::CONNECT, {}, 2, config + ":>timeout_interval=15000>client_name=test" + options);
        EXPECT_EQ(reply.get_type(), ipc_tools::CONNECTED) << ipc_tools::message_type_as_string(reply.get_type());
        const std::string text = reply_text(reply);
        const std::string key = ">client_uid=";
        const std::size_t begin = text.find(key) + key.size();
        return text.substr(begin, text.find('>', begin) - begin);
    }

private:
    StandinServer m_server;
    ipc_tools::RequestBroker m_broker;
    uint32_t m_poll_timeout_ms;
};

// The text of the BAD_REQUEST that `request` is answered with, as the broker
// raises it; fails the test when the request is answered otherwise.
inline std::string bad_request_text(StandinPeer& peer, Message request) {
    try {
        const Message reply = peer.send(std::move(request));
        ADD_FAILURE() << "answered " << ipc_tools::message_type_as_string(reply.get_type());
    } catch (const ipc_tools::BadRequest& error) {
        return error.what();
    }
    return {};
}

// What a client assembles from every called block of one read.
struct AssembledRead {
    uint32_t read_tag = 0;
    uint32_t sub_tag = 0;
    std::string strand_id;
    uint32_t blocks = 0;
    std::string sequence;
    std::string qstring;
    std::vector<uint8_t> moves;
    std::vector<uint8_t> trace;
    std::vector<float> state;
    std::vector<uint8_t> mod_probs;
};

inline void append_block(AssembledRead& read, const tavik_ipc::ReadBlockData& block) {
    const tavik_ipc::CalledBlockData* called = block.called_block();
    ASSERT_NE(called, nullptr);
    ++read.blocks;
    read.sequence += called->sequence()->str();
    read.qstring += called->qstring()->str();
    if (const auto* flipflop = called->trace_as_FlipFlopTraceData()) {
        read.moves.insert(read.moves.end(), flipflop->moves()->begin(), flipflop->moves()->end());
        read.trace.insert(read.trace.end(), flipflop->trace()->begin(), flipflop->trace()->end());
    }
    if (const auto* state = called->state_data()) {
        read.state.insert(read.state.end(), state->begin(), state->end());
    }
    if (const auto* mods = called->base_mods()) {
        read.mod_probs.insert(read.mod_probs.end(), mods->probs()->begin(), mods->probs()->end());
    }
}

// Pulls one called read (first block, then every further block) with pull flags `value`.
inline AssembledRead pull_read(StandinPeer& peer, const std::string& connection_id, uint32_t value = 0) {
    AssembledRead read;
    Message first = peer.send(ipc_tools::GET_FIRST_CALLED_BLOCK, connection_id, value);
    EXPECT_EQ(first.get_type(), ipc_tools::RETURN_FIRST_CALLED_BLOCK)
        << ipc_tools::message_type_as_string(first.get_type());
    if (first.get_type() != ipc_tools::RETURN_FIRST_CALLED_BLOCK) {
        return read;
    }
    const tavik_ipc::ReadBlockData* block = block_of(first);
    read.read_tag = block->read_tag();
    read.sub_tag = block->sub_tag();
    read.strand_id = block->strand_id()->str();
    append_block(read, *block);
    const uint32_t count = block->num_blocks();
    for (uint32_t i = 1; i < count; ++i) {
        Message next = peer.send(ipc_tools::GET_NEXT_CALLED_BLOCK, connection_id, read.read_tag, read.strand_id);
        EXPECT_EQ(next.get_type(), ipc_tools::RETURN_NEXT_CALLED_BLOCK);
        EXPECT_EQ(block_of(next)->block_index(), i);
        append_block(read, *block_of(next));
    }
    return read;
}

}  // namespace standin_server::testing
