// The read exchange against a scripted peer, on completed batches that end half way: a batch
// whose later read cannot be fetched leaves every read of it as it was passed, with no
// sub-read left behind, so that the reconnection resends each read whole and the second call's
// results are the ones handed out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basecall_client/read_processing_protocol.h"
#include "basecall_client/request_broker_adapter.h"
#include "called_block_frames.h"
#include "decoding_fixtures.h"
#include "tests/support/router_peer.h"

namespace {

using namespace basecall_service;
using decoding_test::BlockSpec;
using interfaces::ReadHolder;
using ipc_tools::Message;
using tavik::test::RouterPeer;

constexpr std::uint64_t SAMPLES = 400;
// The duration the server echoes: one sample short of what the client sent.
constexpr std::uint32_t ECHOED_DURATION = SAMPLES - 1;
// Short polls: the peer leaves the further-block request unanswered on purpose.
constexpr std::uint32_t POLL_TIMEOUT_MS = 200;
constexpr std::uint64_t WHOLE = 1;  // returned whole, with a sub-read split off it
constexpr std::uint64_t CUT = 2;    // its second block never comes

std::string bytes_of(Message message) {
    zmq::message_t frame;
    message.transfer_to_zmq(frame);
    return frame.to_string();
}

BlockSpec returned(std::uint64_t tag, std::uint32_t sub_tag, std::uint32_t num_blocks, const std::string& sequence) {
    BlockSpec block;
    block.read_tag = static_cast<std::uint32_t>(tag);
    block.sub_tag = sub_tag;
    block.num_blocks = num_blocks;
    block.duration = ECHOED_DURATION;
    block.strand_id = basecall_test::read_id_of(tag);
    block.sequence_length = static_cast<std::uint32_t>(sequence.size() * num_blocks);
    block.sequence = sequence;
    block.qstring = std::string(sequence.size(), '+');
    return block;
}

// The first pull gets a completed batch: a sub-read of WHOLE, WHOLE itself, then CUT, whose
// second block is never sent. Heartbeats are answered; nothing else is.
std::vector<std::string> answer(const std::string& request) {
    const Message message(zmq::message_t(request.data(), request.size()));
    switch (message.get_type()) {
        case ipc_tools::HEARTBEAT_PING:
            return {bytes_of(Message(ipc_tools::HEARTBEAT_ECHO, "", 0, ""))};
        case ipc_tools::GET_FIRST_CALLED_BLOCK:
            return {bytes_of(decoding_test::completed_batch_of(
                    {returned(WHOLE, 1, 1, "AC"), returned(WHOLE, 0, 1, "GGT"), returned(CUT, 0, 2, "TA")}))};
        default:
            return {};
    }
}

TEST(InterruptedBatch, LeavesItsReadsAsPassedAndResendsThemWhole) {
    decoding_test::SubmittedReads reads({WHOLE, CUT}, SAMPLES);
    ReadBuffer& buffer = reads.buffer();
    const vorn::data_wrappers::Metadata metadata_before = reads.read(WHOLE).metadata;
    const std::size_t datasets_before = reads.read(WHOLE).datasets.size();

    RouterPeer peer(tavik::test::Transport::tcp, answer);
    RequestBrokerAdapter adapter;
    ASSERT_TRUE(adapter.prepare_connection(peer.address(), POLL_TIMEOUT_MS)) << adapter.error_state();
    ReadProcessingProtocol exchange;
    exchange.set_connection_id("first");
    const ErrorState ended = exchange.process_reads(&buffer, &adapter);
    ASSERT_EQ(ended.code, ConnectionError::timed_out) << ended;

    // Nothing of the interrupted call stays: not on the reads, not as a sub-read.
    const ReadBuffer::Contents contents = buffer.contents();
    EXPECT_EQ(contents.submitted, (std::vector<std::uint64_t>{WHOLE, CUT}));
    EXPECT_TRUE(contents.sub_reads.empty());
    EXPECT_TRUE(contents.reads_out.empty());
    EXPECT_TRUE(reads.read(WHOLE).metadata == metadata_before) << "no partial results";
    EXPECT_EQ(reads.read(WHOLE).datasets.size(), datasets_before);

    // The reconnection resends each read with its own samples, not the echoed duration.
    buffer.set_connection_id("second");
    for (const std::uint64_t tag : {WHOLE, CUT}) {
        const std::vector<Message>& group = buffer.next_read_messages();
        std::uint64_t samples = 0;
        for (const Message& message : group) {
            for (const auto* block : basecall_test::blocks_of(message)) {
                EXPECT_EQ(block->read_tag(), tag);
                EXPECT_EQ(block->duration(), SAMPLES);
                samples += block->raw_signal() == nullptr ? 0 : block->raw_signal()->size();
            }
        }
        EXPECT_EQ(samples, SAMPLES);
        buffer.reads_submitted();
    }
}

}  // namespace
