// Faults that answer with well-formed, verified replies that are wrong: parts a
// client reads without a presence test left out, totals below what the blocks
// carry, further blocks of another read, unknown or repeated read tags, no
// duration, multipart replies, replies of any other kind; and NOT_READY for a
// later block. Each reaches the client through its request broker.
#include <gtest/gtest.h>

#include <set>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// Makes each result span several called blocks, which the fault tests need in order to reach
// blocks after the first.
constexpr uint32_t STEPS_PER_BLOCK = 60;  // results of the test reads span several called blocks

// field defaults to empty for fault actions that need no field.
FaultRule fault(const std::string& kind, FaultAction action, const std::string& field = {}) {
    FaultRule rule;
    rule.kind = kind;
    rule.action = action;
    rule.field = field;
    return rule;
}

// Returns the standard scenario with called_block_steps set to STEPS_PER_BLOCK, so that results
// span several called blocks.
Scenario multi_block() {
    Scenario scenario = Scenario::standard();
    scenario.called_block_steps = STEPS_PER_BLOCK;
    return scenario;
}

// Sends one read whole and returns every called block of its result, each verified by the broker.
std::vector<Message> called_blocks_of(StandinPeer& peer, const std::string& id, const RawRead& read) {
    // Sends the read as one raw block, pulls the first called block, and then fetches the rest
    // with GET_NEXT_CALLED_BLOCK.
    EXPECT_EQ(peer.send(raw_block(id, read)).get_type(), RAW_BLOCK_ACCEPTED);
    std::vector<Message> blocks;
    blocks.push_back(peer.send(GET_FIRST_CALLED_BLOCK, id));
    EXPECT_EQ(blocks.front().get_type(), RETURN_FIRST_CALLED_BLOCK);
    // The block count comes from the first block's num_blocks, so the number of follow-up requests
    // depends entirely on what the server reported.
    const uint32_t count = block_of(blocks.front())->num_blocks();
    for (uint32_t i = 1; i < count; ++i) {
        blocks.push_back(peer.send(GET_NEXT_CALLED_BLOCK, id, read.tag, read.read_id));
        EXPECT_EQ(blocks.back().get_type(), RETURN_NEXT_CALLED_BLOCK);
    }
    return blocks;
}

struct OmitCase {
    const char* field;
    const char* config;
    // Returns whether the part named by field is present in one read block.
    std::function<bool(const tavik_ipc::ReadBlockData&)> present;
};
void PrintTo(const OmitCase& c, std::ostream* os) { *os << c.field << " of " << c.config; }


class OmittedPart : public ::testing::TestWithParam<OmitCase> {};

// Loads a reference index and connects with align_ref, so the reply includes alignments that the
// alignments case can then strip.
TEST_P(OmittedPart, IsMissingFromEveryBlockOfAVerifiedReply) {
    const OmitCase& c = GetParam();
    StandinPeer peer(multi_block());
    ASSERT_EQ(peer.load(LOAD_INDEX, "/standin/ref/lambda.mmi").get_type(), SUCCESS);
    const std::string id = peer.connect(c.config, ">align_ref=/standin/ref/lambda.mmi");
    // The fault is attached to GET_FIRST_CALLED_BLOCK, yet the part must also be missing from
    // every block fetched afterwards with GET_NEXT_CALLED_BLOCK for that result.
    peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", FaultAction::omit, c.field));
    const std::vector<Message> blocks = called_blocks_of(peer, id, make_read(1, 3000));
    // More than one block is required, so the check below covers later blocks as well as the
    // first.
    ASSERT_GT(blocks.size(), 1u);
    for (const Message& block : blocks) {
        EXPECT_FALSE(c.present(*block_of(block))) << c.field << " sent";
    }
    // The fault spoils that one result only.
    const std::vector<Message> sound = called_blocks_of(peer, id, make_read(2, 3000));
    EXPECT_TRUE(c.present(*block_of(sound.front()))) << c.field << " missing without the fault";
}

// Dereferences called_block without checking; used only by cases whose field lives inside the
// called block.
const tavik_ipc::CalledBlockData& called(const tavik_ipc::ReadBlockData& block) { return *block.called_block(); }

INSTANTIATE_TEST_SUITE_P(
    Fields, OmittedPart,
    ::testing::Values(
        OmitCase{"strand_id", "dna_standin_fast", [](const auto& b) { return b.strand_id() != nullptr; }},
        OmitCase{"called_block", "dna_standin_fast", [](const auto& b) { return b.called_block() != nullptr; }},
        OmitCase{"sequence", "dna_standin_fast", [](const auto& b) { return called(b).sequence() != nullptr; }},
        OmitCase{"qstring", "dna_standin_fast", [](const auto& b) { return called(b).qstring() != nullptr; }},
        OmitCase{"basecall_type", "dna_standin_fast",
                 [](const auto& b) { return called(b).basecall_type() != nullptr; }},
        OmitCase{"model_version_id", "dna_standin_fast",
                 [](const auto& b) { return called(b).model_version_id() != nullptr; }},
        OmitCase{"alignments", "dna_standin_fast", [](const auto& b) { return called(b).alignments() != nullptr; }},
        OmitCase{"trace", "dna_standin_fast",
                 [](const auto& b) {
                     // When the trace is omitted, the flip-flop trace type stays and the trace
                     // table is dropped. The check therefore counts the trace as absent only for a
                     // flip-flop type with a null trace.
                     return called(b).trace_type() != tavik_ipc::TraceData_FlipFlopTraceData ||
                            called(b).trace() != nullptr;
                 }},
        OmitCase{"rle_bases", "rna_standin_rle",
                 [](const auto& b) { return called(b).trace_as_RleTraceData()->bases() != nullptr; }},
        OmitCase{"mod_probs", "dna_standin_mods",
                 [](const auto& b) { return called(b).base_mods()->probs() != nullptr; }}),
    [](const ::testing::TestParamInfo<OmitCase>& info) { return std::string(info.param.field); });

// Two faults are queued, one per request kind. The kit reply keeps its kind and its ConfigData but
// loses barcode_kits, and the statistics reply loses its content. The third request is answered in
// full, which shows the kit fault fired only once.
TEST(WrongReplies, ConfigsWithoutTheKitListAndStatisticsWithoutTheirTable) {
    StandinPeer peer;
    peer.server().add_fault(fault("GET_BARCODE_KITS", FaultAction::omit, "kit_list"));
    peer.server().add_fault(fault("GET_STATISTICS", FaultAction::omit, "content"));
    const Message kits = peer.send(GET_BARCODE_KITS);
    ASSERT_EQ(kits.get_type(), RETURN_CONFIGS);
    ASSERT_NE(kits.get_message_data()->content_as_ConfigData(), nullptr);
    EXPECT_EQ(kits.get_message_data()->content_as_ConfigData()->barcode_kits(), nullptr);
    const Message statistics = peer.send(GET_STATISTICS);
    ASSERT_EQ(statistics.get_type(), RETURN_STATISTICS);
    EXPECT_EQ(statistics.get_message_data()->content(), nullptr);
    EXPECT_NE(peer.send(GET_BARCODE_KITS).get_message_data()->content_as_ConfigData()->barcode_kits(), nullptr);
}

struct Carried {
    uint64_t total_moves = 0, block_moves = 0, sequence_length = 0, bases = 0, rle_count = 0, rle_entries = 0;
    // probs counts probability bytes over all blocks. mod_columns is the number of bytes per base,
    // taken from the alphabet size.
    uint64_t probs = 0, mod_columns = 0;  // probability bytes, and bytes per base
};

// Totals are taken from the first block alone, while each block's own amounts are added up across
// all blocks. This lets the totals be compared with what the blocks actually carry.
Carried carried(const std::vector<Message>& blocks) {
    Carried c;
    const tavik_ipc::CalledBlockData& first = *block_of(blocks.front())->called_block();
    c.total_moves = first.total_moves();
    c.sequence_length = first.sequence_length();
    if (const auto* rle = first.trace_as_RleTraceData()) {
        c.rle_count = rle->rle_count();
    }
    for (const Message& message : blocks) {
        const tavik_ipc::CalledBlockData& block = *block_of(message)->called_block();
        c.block_moves += block.block_moves();
        c.bases += block.sequence()->size();
        if (const auto* rle = block.trace_as_RleTraceData()) {
            c.rle_entries += rle->bases()->size();
        }
        if (block.base_mods() != nullptr) {
            c.probs += block.base_mods()->probs()->size();
            // The alphabet appears only on the first block, so mod_columns is set only when it is
            // present.
            if (block.base_mods()->alphabet() != nullptr) {  // a whole-read field: first block only
                c.mod_columns = block.base_mods()->alphabet()->size();
            }
        }
    }
    return c;
}

TEST(WrongReplies, BlocksCarryMoreThanTheFirstBlocksTotals) {
    const struct {
        const char* field;
        const char* config;
        std::function<bool(const Carried&)> beyond;
    } cases[] = {
        {"total_moves", "dna_standin_fast", [](const Carried& c) { return c.block_moves > c.total_moves; }},
        {"rle_count", "rna_standin_rle", [](const Carried& c) { return c.rle_entries > c.rle_count; }},
        {"sequence_length", "dna_standin_mods", [](const Carried& c) { return c.probs > c.sequence_length * c.mod_columns; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        StandinPeer peer(multi_block());
        const std::string id = peer.connect(c.config);
        // Without the fault the blocks stay within the totals. The fault is added only afterwards,
        // on the same peer, and affects read 2.
        EXPECT_FALSE(c.beyond(carried(called_blocks_of(peer, id, make_read(1, 3000))))) << "without the fault";
        peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", FaultAction::beyond_totals, c.field));
        EXPECT_TRUE(c.beyond(carried(called_blocks_of(peer, id, make_read(2, 3000)))));
    }
}

TEST(WrongReplies, FurtherBlocksOfAnotherReadSubReadOrPosition) {
    // foreign_block changes only the named field, and only on the blocks after the first.
    for (const std::string field : {"read_tag", "sub_tag", "block_index"}) {
        SCOPED_TRACE(field);
        StandinPeer peer(multi_block());
        const std::string id = peer.connect();
        peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", FaultAction::foreign_block, field));
        const std::vector<Message> blocks = called_blocks_of(peer, id, make_read(5, 3000));
        ASSERT_GT(blocks.size(), 2u);
        EXPECT_EQ(block_of(blocks[0])->read_tag(), 5u) << "the first block is sound";
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            const tavik_ipc::ReadBlockData& block = *block_of(blocks[i]);
            // Worked values: read tag 5 becomes 1005, sub_tag becomes 1000, and the block at
            // position i reports 1000 + i, for example 1001 for the second block.
            EXPECT_EQ(block.read_tag(), field == "read_tag" ? 1005u : 5u);
            EXPECT_EQ(block.sub_tag(), field == "sub_tag" ? 1000u : 0u);
            EXPECT_EQ(block.block_index(), field == "block_index" ? 1000 + i : i);
        }
    }
}

TEST(WrongReplies, ReturnedReadOfAnUnknownTagOrWithoutDuration) {
    StandinPeer peer;
    const std::string id = peer.connect();
    // A single read sent with tag 3 comes back under some other tag.
    peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", FaultAction::unknown_read_tag));
    ASSERT_EQ(peer.send(raw_block(id, make_read(3, 500))).get_type(), RAW_BLOCK_ACCEPTED);
    const Message unknown = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(unknown.get_type(), RETURN_FIRST_CALLED_BLOCK);
    EXPECT_NE(block_of(unknown)->read_tag(), 3u);

    // The second fault is added after the first has fired. On a completed batch it gives every
    // block a duration of 0.
    peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", FaultAction::zero_duration));
    ASSERT_EQ(peer.send(batch(id, {make_read(4, 500), make_read(6, 500)})).get_type(), BATCH_ACCEPTED);
    const Message batch_reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
    ASSERT_EQ(batch_reply.get_type(), RETURN_COMPLETED_BATCH);
    for (const auto* block : *batch_reply.get_message_data()->content_as_ReadBatchData()->blocks()) {
        EXPECT_EQ(block->duration(), 0u);
    }
}

TEST(WrongReplies, CompletedBatchNamingATagTwiceOrATagNeverSent) {
    StandinPeer peer;
    const std::string id = peer.connect();
    // Adds the fault, sends the batch and collects the reply's tags. It returns an empty list if
    // the reply is not a completed batch.
    const auto tags_of = [&](FaultAction action, const std::vector<RawRead>& reads) {
        peer.server().add_fault(fault("GET_FIRST_CALLED_BLOCK", action));
        EXPECT_EQ(peer.send(batch(id, reads)).get_type(), BATCH_ACCEPTED);
        const Message reply = peer.send(GET_FIRST_CALLED_BLOCK, id);
        std::vector<uint32_t> tags;
        if (reply.get_type() == RETURN_COMPLETED_BATCH) {
            for (const auto* block : *reply.get_message_data()->content_as_ReadBatchData()->blocks()) {
                tags.push_back(block->read_tag());
            }
        }
        return tags;
    };
    // With three reads the last tag is replaced by the first, giving 1, 2, 1. A single read gets
    // its tag listed a second time, giving 4, 4.
    EXPECT_EQ(tags_of(FaultAction::repeated_read_tag, {make_read(1, 300), make_read(2, 300), make_read(3, 300)}),
              (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(tags_of(FaultAction::repeated_read_tag, {make_read(4, 300)}), (std::vector<uint32_t>{4, 4}));
    // Tag 5 is left out of the unknown-tag reply, while the second entry still carries 6.
    const std::vector<uint32_t> unknown = tags_of(FaultAction::unknown_read_tag, {make_read(5, 300), make_read(6, 300)});
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(std::set<uint32_t>(unknown.begin(), unknown.end()).count(5), 0u);
    EXPECT_EQ(unknown[1], 6u);
}

TEST(WrongReplies, MultipartReplyIsABadReply) {
    StandinPeer peer;
    peer.server().add_fault(fault("GET_LAMP_KITS", FaultAction::multipart));
    // A multipart reply makes send throw BadReply. The next request still gets its proper reply.
    EXPECT_THROW(peer.send(GET_LAMP_KITS), BadReply);
    // Only the reply was spoilt: the broker read every frame of it and goes on.
    EXPECT_EQ(peer.send(GET_LAMP_KITS).get_type(), RETURN_CONFIGS);
}

class AnyKindInstead : public ::testing::TestWithParam<MessageType> {};

TEST_P(AnyKindInstead, IsAVerifiedReplyOfThatKind) {
    StandinPeer peer;
    const std::string id = peer.connect();
    FaultRule wrong = fault("HEARTBEAT_PING", FaultAction::wrong_kind);
    // The reply kind is set by name, from the test parameter.
    wrong.reply_kind = message_type_as_string(GetParam());
    // For reply kinds that carry a read block, this value becomes the read tag.
    wrong.value = 77;
    peer.server().add_fault(wrong);
    const Message reply = peer.send(HEARTBEAT_PING, id);
    ASSERT_EQ(reply.get_type(), GetParam());
    // Only kinds whose content is a ReadBlockData are checked for the tag and the called block.
    // Other kinds are checked by their type alone.
    if (const auto* block = reply.get_message_data()->content_as_ReadBlockData()) {
        EXPECT_EQ(block->read_tag(), 77u) << "the fault's value is the read tag";
        EXPECT_NE(block->called_block(), nullptr);
    }
    // The fault fires once, so the next ping is answered with a normal echo.
    EXPECT_EQ(peer.send(HEARTBEAT_PING, id).get_type(), HEARTBEAT_ECHO);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnyKindInstead,
                         ::testing::Values(RETURN_CONFIGS, RETURN_STATISTICS, RETURN_FIRST_CALLED_BLOCK,
                                           RETURN_NEXT_CALLED_BLOCK, RETURN_COMPLETED_BATCH, DISCONNECTED),
                         [](const ::testing::TestParamInfo<MessageType>& info) {
                             return message_type_as_string(info.param);
                         });

TEST(WrongReplies, NotReadyForALaterRawBlockOnly) {
    StandinPeer peer;
    const std::string id = peer.connect();
    FaultRule later = fault("PASS_NEXT_RAW_BLOCK", FaultAction::not_ready);
    // block_index 2 is the third block, since the shapes below number the blocks 0, 1 and 2.
    later.block_index = 2;
    peer.server().add_fault(later);
    const RawRead read = make_read(1, 900);
    // Together the three shapes cover positions 0–300, 300–600 and 600–900 of the 900-long read,
    // as blocks 0, 1 and 2 of 3.
    EXPECT_EQ(peer.send(raw_block(id, read, {0, 3, 0, 300})).get_type(), RAW_BLOCK_ACCEPTED);
    EXPECT_EQ(peer.send(raw_block(id, read, {1, 3, 300, 300})).get_type(), RAW_BLOCK_ACCEPTED);
    EXPECT_EQ(peer.send(raw_block(id, read, {2, 3, 600, 300})).get_type(), NOT_READY);
    // Sending the same block again is accepted, because the rule fired once and has no further
    // effect.
    EXPECT_EQ(peer.send(raw_block(id, read, {2, 3, 600, 300})).get_type(), RAW_BLOCK_ACCEPTED) << "fired once";
}

TEST(WrongReplies, NotReadyForALaterCalledBlockOnly) {
    StandinPeer peer(multi_block());
    const std::string id = peer.connect();
    FaultRule later = fault("GET_NEXT_CALLED_BLOCK", FaultAction::not_ready);
    // The first GET_NEXT_CALLED_BLOCK returns block 1. The second, asking for block 2, matches the
    // rule.
    later.block_index = 2;
    peer.server().add_fault(later);
    const RawRead read = make_read(1, 3000);
    ASSERT_EQ(peer.send(raw_block(id, read)).get_type(), RAW_BLOCK_ACCEPTED);
    ASSERT_EQ(peer.send(GET_FIRST_CALLED_BLOCK, id).get_type(), RETURN_FIRST_CALLED_BLOCK);
    EXPECT_EQ(peer.send(GET_NEXT_CALLED_BLOCK, id, 1, read.read_id).get_type(), RETURN_NEXT_CALLED_BLOCK);
    EXPECT_EQ(peer.send(GET_NEXT_CALLED_BLOCK, id, 1, read.read_id).get_type(), NOT_READY);
    const Message third = peer.send(GET_NEXT_CALLED_BLOCK, id, 1, read.read_id);
    ASSERT_EQ(third.get_type(), RETURN_NEXT_CALLED_BLOCK);
    // The retry after NOT_READY returns block 2, so the refusal did not skip it or move past it.
    EXPECT_EQ(block_of(third)->block_index(), 2u);
}

}  // namespace
}  // namespace standin_server::testing
