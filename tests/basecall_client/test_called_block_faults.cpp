// Called blocks that disagree with themselves, with their read or with the blocks before them:
// each ends the decode with its error and leaves the read exactly as it was, with no partial
// results and no sub-read record. Also the exact texts of the failures callers see, and the
// alignment texts' joining rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "called_block_frames.h"
#include "decoding_fixtures.h"
#include "interfaces/read_alignment_helper.h"

namespace {

using namespace basecall_service;
using decoding_test::BlockSpec;
using decoding_test::ScriptedServer;
using decoding_test::string_of;
using decoding_test::SubmittedReads;
using decoding_test::value_of;
using decoding_test::values_of;
using interfaces::ReadHolder;

// Also the number that appears in the missing-duration failure text.
constexpr std::uint32_t TAG = 9;
// Used as the read's sample count and as the duration the first block reports.
constexpr std::uint32_t SAMPLES = 2000;
const std::string CONNECTION_ID = "connection-3";

// Two consistent flip-flop blocks of ten steps each, with state data and base modifications.
std::vector<BlockSpec> flip_flop_blocks() {
    // Only the first block carries the read's totals. There are 20 moves over two blocks of 10 and
    // 8 bases from 4 + 4 letters. Each block has 80 trace bytes (10 steps × 8), 20 state floats
    // (10 steps × 2) and 4 probabilities (4 bases × one letter).
    BlockSpec first;
    first.read_tag = TAG;
    first.num_blocks = 2;
    first.duration = SAMPLES;
    first.strand_id = basecall_test::read_id_of(TAG);
    first.total_moves = 20;
    first.block_moves = 10;
    first.sequence_length = 8;
    first.state_size = 2;
    first.model_stride = 6;
    first.sequence = "ACGT";
    first.qstring = "+,-.";
    first.kind = tavik_ipc::TraceData_FlipFlopTraceData;
    first.moves = std::vector<std::uint8_t>(10, 1);
    first.trace = std::vector<std::uint8_t>(80, 7);
    first.state = std::vector<float>(20, 0.5f);
    first.with_base_mods = true;
    first.alphabet = "m";
    first.probs = std::vector<std::uint8_t>{10, 11, 12, 13};
    // The further block copies the first, then drops the first flag, moves to index 1 and zeroes
    // the totals. The decoder must take the totals from the first block alone.
    BlockSpec second = first;
    second.first = false;
    second.block_index = 1;
    second.num_blocks = 0;
    second.total_moves = 0;
    second.sequence_length = 0;
    second.sequence = "TTGA";
    second.qstring = "/012";
    second.moves = std::vector<std::uint8_t>(10, 0);
    second.trace = std::vector<std::uint8_t>(80, 9);
    second.state = std::vector<float>(20, 1.5f);
    second.probs = std::vector<std::uint8_t>{20, 21, 22, 23};
    return {first, second};
}

// Two consistent run-length blocks of three entries each.
std::vector<BlockSpec> run_length_blocks() {
    // The same two blocks with moves and trace removed and run-length entries in their place. The
    // first block's count of 6 covers three entries from each block.
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    for (BlockSpec& block : blocks) {
        block.kind = tavik_ipc::TraceData_RleTraceData;
        block.moves.reset();
        block.trace.reset();
        block.rle_count = block.first ? 6 : 0;
        block.bases = std::vector<std::uint8_t>{'A', 'C', 'G'};
        block.scale = std::vector<float>{1.0f, 1.5f, 2.0f};
        block.shape = std::vector<float>{0.5f, 0.25f, 0.125f};
        block.weight = std::vector<float>{3.0f, 4.0f, 5.0f};
        block.index = std::vector<std::uint32_t>{1, 2, 3};
        block.runlength = std::vector<std::uint32_t>{2, 1, 4};
    }
    return blocks;
}

struct Decoded {
    ReadHolder* read = nullptr;
    ErrorState error;
};

class BlockFaults : public ::testing::Test {
protected:
    BlockFaults() : reads({TAG}, SAMPLES) {}

    // Queues blocks 1 and on for the scripted server and passes block 0 straight to the decoder.
    // Success or failure is returned as a pointer plus error, because the fault tests inspect
    // both.
    Decoded decode(const std::vector<BlockSpec>& blocks, bool with_events = true, bool with_state = true) {
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            server.add(decoding_test::message_of(blocks[i]));
        }
        const ipc_tools::Message first = decoding_test::message_of(blocks.at(0));
        Decoded decoded;
        const CalledReadSettings settings{!with_events, with_state, CONNECTION_ID};
        decoded.read = decode_called_read(reads.buffer(), *first.get_message_data()->content_as_ReadBlockData(),
                                          settings, server.exchange(), decoded.error);
        return decoded;
    }

    SubmittedReads reads;
    ScriptedServer server;
};

// Each block's data lands after the previous block's. Moves are ten 1s then ten 0s, and the trace
// is 80 sevens then 80 nines. State has 40 floats in 20 rows of 2, and probabilities 8 rows of one
// letter. One request fetches the single further block.
TEST_F(BlockFaults, ConsistentBlocksAssembleAtTheirOffsets) {
    const Decoded decoded = decode(flip_flop_blocks());
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    const ReadHolder& read = *decoded.read;
    EXPECT_EQ(string_of(read, dataset::sequence), "ACGTTTGA");
    EXPECT_EQ(string_of(read, dataset::qstring), "+,-./012");
    std::vector<std::uint8_t> moves(10, 1);
    moves.resize(20, 0);
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::movement), moves);
    std::vector<std::uint8_t> trace(80, 7);
    trace.resize(160, 9);
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::flipflop_trace), trace);
    std::vector<float> state(20, 0.5f);
    state.resize(40, 1.5f);
    EXPECT_EQ(values_of<float>(read, dataset::state_data), state);
    EXPECT_EQ(read.datasets.at(dataset::state_data).get_rows(), 20U);
    EXPECT_EQ(values_of<std::uint8_t>(read, dataset::base_mod_probs),
              (std::vector<std::uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(read.datasets.at(dataset::base_mod_probs).get_rows(), 8U);
    EXPECT_EQ(read.datasets.at(dataset::base_mod_probs).get_cols(), 1U);
    ASSERT_EQ(server.requests.size(), 1U);
    EXPECT_EQ(server.requests[0].value, TAG);
}

// Run-length entries from both blocks concatenate to the first block's count of 6. No movement
// dataset appears, because no block carried moves.
TEST_F(BlockFaults, RunLengthEntriesFollowEachOther) {
    const Decoded decoded = decode(run_length_blocks());
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    EXPECT_EQ(value_of<std::uint64_t>(*decoded.read, "rle_count"), 6U);
    EXPECT_EQ(values_of<std::uint8_t>(*decoded.read, dataset::rle_base),
              (std::vector<std::uint8_t>{'A', 'C', 'G', 'A', 'C', 'G'}));
    EXPECT_EQ(values_of<std::uint32_t>(*decoded.read, dataset::rle_runlength),
              (std::vector<std::uint32_t>{2, 1, 4, 2, 1, 4}));
    EXPECT_EQ(decoded.read->datasets.count(dataset::movement), 0U);
}

// change turns the consistent pair into one fault. code is the error the decode must end in.
struct FaultCase {
    const char* name;
    bool run_length;
    std::function<void(std::vector<BlockSpec>&)> change;
    ConnectionError code;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// Each fault must fail the whole read. A further block's tag, sub tag or index disagreeing is
// invalid_response, while a first block for a tag this client never submitted is bad_reply. A
// missing further block times out. A zero duration is failed. A genome name of 253 characters is
// rejected, while 252 is accepted elsewhere.
const FaultCase FAULT_CASES[] = {
    {"short_moves", false, [](auto& b) { b[0].moves->resize(5); }, ConnectionError::bad_reply},
    {"long_moves", false, [](auto& b) { b[1].moves->resize(11); }, ConnectionError::bad_reply},
    {"short_trace", false, [](auto& b) { b[1].trace->pop_back(); }, ConnectionError::bad_reply},
    {"moves_without_a_buffer", false, [](auto& b) { b[0].moves.reset(); }, ConnectionError::bad_reply},
    {"steps_past_the_total", false,
     [](auto& b) {
         // Every buffer agrees with the claimed 11 steps (11 moves, 88 trace bytes, 22 state
         // floats). Only the running total of 10 + 11 = 21 against 20 is wrong.
         b[1].block_moves = 11;
         b[1].moves->resize(11);
         b[1].trace->resize(88);
         b[1].state->resize(22);
     },
     ConnectionError::bad_reply},
    {"steps_short_of_the_total", false, [](auto& b) { b[0].total_moves = 30; }, ConnectionError::bad_reply},
    {"huge_total_moves", false, [](auto& b) { b[0].total_moves = 4000000000U; }, ConnectionError::bad_reply},
    {"huge_state_size", false, [](auto& b) { b[0].state_size = 1U << 30; }, ConnectionError::bad_reply},
    {"short_state", false, [](auto& b) { b[1].state->resize(3); }, ConnectionError::bad_reply},
    {"state_without_a_buffer", false, [](auto& b) { b[0].state.reset(); }, ConnectionError::bad_reply},
    {"probabilities_beyond", false, [](auto& b) { b[1].probs->push_back(1); }, ConnectionError::bad_reply},
    {"probabilities_short", false, [](auto& b) { b[1].probs->pop_back(); }, ConnectionError::bad_reply},
    {"huge_sequence_length", false, [](auto& b) { b[0].sequence_length = 4000000000U; },
     ConnectionError::bad_reply},
    {"sequence_past_its_length", false, [](auto& b) { b[1].sequence += "A"; }, ConnectionError::bad_reply},
    {"qualities_short", false, [](auto& b) { b[1].qstring.pop_back(); }, ConnectionError::bad_reply},
    {"trace_kind_changes", false, [](auto& b) { b[1].kind = tavik_ipc::TraceData_NONE; }, ConnectionError::bad_reply},
    {"further_block_without_results", false, [](auto& b) { b[1].with_called_block = false; },
     ConnectionError::bad_reply},
    {"rle_scale_short", true, [](auto& b) { b[1].scale->pop_back(); }, ConnectionError::bad_reply},
    {"rle_index_absent", true, [](auto& b) { b[0].index.reset(); }, ConnectionError::bad_reply},
    {"rle_entries_past_the_count", true, [](auto& b) { b[0].rle_count = 5; }, ConnectionError::bad_reply},
    {"rle_entries_short_of_the_count", true, [](auto& b) { b[0].rle_count = 7; }, ConnectionError::bad_reply},
    {"huge_rle_count", true, [](auto& b) { b[0].rle_count = 4000000000U; }, ConnectionError::bad_reply},
    {"block_of_another_read", false, [](auto& b) { b[1].read_tag = TAG + 1; }, ConnectionError::invalid_response},
    {"block_of_another_sub_read", false, [](auto& b) { b[1].sub_tag = 3; }, ConnectionError::invalid_response},
    {"block_index_skipped", false, [](auto& b) { b[1].block_index = 2; }, ConnectionError::invalid_response},
    {"first_block_again", false, [](auto& b) { b[1].first = true; }, ConnectionError::invalid_response},
    {"further_block_missing", false, [](auto& b) { b.pop_back(); }, ConnectionError::timed_out},
    {"read_of_another_client", false, [](auto& b) { b[0].read_tag = TAG + 100; }, ConnectionError::bad_reply},
    {"no_duration", false, [](auto& b) { b[0].duration = 0; }, ConnectionError::failed},
    {"genome_name_too_long", false, [](auto& b) { b[0].alignments = {{std::string(253, 'g'), 0, "", "", 0}}; },
     ConnectionError::bad_reply},
    {"sub_read_with_short_moves", false,
     [](auto& b) {
         // Both blocks name sub-read 2, so they agree with each other. The short moves must still
         // leave no sub-read record behind.
         b[0].sub_tag = 2;
         b[1].sub_tag = 2;
         b[1].moves->pop_back();
     },
     ConnectionError::bad_reply},
};

class MalformedBlocks : public BlockFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(MalformedBlocks, EndInTheirErrorWithTheReadUnchanged) {
    const FaultCase& c = GetParam();
    std::vector<BlockSpec> blocks = c.run_length ? run_length_blocks() : flip_flop_blocks();
    // Every case carries one alignment with a BED line, so a failed decode has alignment results
    // it must not leave on the read.
    blocks[0].alignments = {{"chr1", 1, "r\t0\tchr1", "chr1\t0\t5", 0}};
    c.change(blocks);
    const ReadHolder& read = reads.read(TAG);
    // Snapshots of the read before decoding. A failure must leave both the metadata and the
    // dataset count exactly as they were.
    const vorn::data_wrappers::Metadata metadata_before = read.metadata;
    const std::size_t datasets_before = read.datasets.size();

    const Decoded decoded = decode(blocks);
    EXPECT_EQ(decoded.read, nullptr);
    EXPECT_EQ(decoded.error.code, c.code) << decoded.error;
    EXPECT_FALSE(decoded.error.message.empty());
    EXPECT_TRUE(read.metadata == metadata_before) << "no partial results";
    EXPECT_EQ(read.datasets.size(), datasets_before);
    // Failure must not leave a sub-read recorded in the buffer, including in the sub-read case.
    EXPECT_TRUE(reads.buffer().contents().sub_reads.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, MalformedBlocks, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The exact texts callers see: the foreign tag 77, the submitted tag 9, and a 253-character genome
// name against the 253 limit.
TEST_F(BlockFaults, FailureTextsNameTheReadAndTheReply) {
    {
        std::vector<BlockSpec> blocks = flip_flop_blocks();
        blocks[0].read_tag = 77;
        EXPECT_EQ(decode(blocks).error.message, "Returned read does not belong to this client: 77");
    }
    {
        std::vector<BlockSpec> blocks = flip_flop_blocks();
        blocks[0].duration = 0;
        EXPECT_EQ(decode(blocks).error.message, "Duration metadata missing for submitted read: 9");
    }
    {
        std::vector<BlockSpec> blocks = flip_flop_blocks();
        blocks[0].alignments = {{std::string(253, 'g'), 0, "", "", 0}};
        EXPECT_EQ(decode(blocks).error.message,
                  "Alignment genome name " + std::string(253, 'g') + " exceeds maximum allowed size of 253");
    }
}

// A NOT_READY reply queued in place of the second block is an invalid response, and the reply's
// kind is named in the text.
TEST_F(BlockFaults, NotReadyForAFurtherBlockIsAnInvalidResponse) {
    server.add(ipc_tools::Message(ipc_tools::NOT_READY, "", 0, ""));
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    blocks.pop_back();
    const Decoded decoded = decode(blocks);
    EXPECT_EQ(decoded.read, nullptr);
    EXPECT_EQ(decoded.error.code, ConnectionError::invalid_response);
    EXPECT_EQ(decoded.error.message, "Failed to get next block from server, invalid reply: NOT_READY");
}

// With events off, moves and probabilities are not taken, so their wrong lengths go unchecked.
// State is still taken and must assemble to 40 floats.
TEST_F(BlockFaults, WithoutEventsOnlyTheStepCountsOfStateDataMatter) {
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    blocks[1].moves->resize(3);  // not taken, so not checked
    blocks[1].probs->push_back(1);
    const Decoded decoded = decode(blocks, false, true);
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    EXPECT_EQ(decoded.read->datasets.count(dataset::movement), 0U);
    EXPECT_EQ(decoded.read->datasets.count(dataset::base_mod_probs), 0U);
    EXPECT_EQ(values_of<float>(*decoded.read, dataset::state_data).size(), 40U);
    EXPECT_FALSE(decoded.read->metadata.exists("base_mod_alphabet"));
}

// A 252-character genome is accepted, one character under the 253 that fails above. Empty BED text
// on the first and third alignments adds nothing to the joined lines.
TEST_F(BlockFaults, AlignmentTextsJoinPerAlignment) {
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    const std::string longest(252, 'n');
    blocks[0].alignments = {{longest, 0, "A", "", 0}, {"chr2", 2, "B", "X\nY", 0}, {"chr3", 0, "C", "", 0}};
    const Decoded decoded = decode(blocks);
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    const ReadHolder& read = *decoded.read;
    EXPECT_EQ(value_of<std::string>(read, "alignment_sam_record"), "A\nB\nC");
    // No empty line in front: the BED lines go to the alignments by their hit counts.
    EXPECT_EQ(value_of<std::string>(read, "alignment_bed_lines"), "X\nY");
    EXPECT_EQ(value_of<std::string>(read, "alignment_genome"), longest);
    // Splitting back gives each record as many BED lines as its hit count: 0, 2 and 0 here. Both
    // lines therefore belong to the second record.
    const auto records = interfaces::ReadAlignmentHelper::extract_alignment_sam_and_bed_lines_from_read_holder(read);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_TRUE(records[0].bed_lines.empty());
    EXPECT_EQ(records[1].bed_lines, (std::vector<std::string>{"X", "Y"}));
}

// A read already holding an alignment table keeps it. The genome stays "held", while the SAM
// record still comes from the reply.
TEST_F(BlockFaults, AReadKeepsTheAlignmentTableItHolds) {
    ReadHolder& submitted = reads.read(TAG);
    vorn::data_wrappers::DataTable held = interfaces::ReadAlignmentHelper::create_alignment_table(1);
    // Five bytes copy "held" and its terminating NUL into the fixed-width Genome field.
    std::memcpy(held.get_buffer() + held.get_field("Genome").offset, "held", 5);
    submitted.datasets.emplace(dataset::align_results, vorn::data_wrappers::DataView(held));
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    blocks[0].alignments = {{"returned", 0, "S", "", 0}};
    const Decoded decoded = decode(blocks);
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    EXPECT_EQ(value_of<std::string>(*decoded.read, "alignment_genome"), "held");
    EXPECT_EQ(value_of<std::string>(*decoded.read, "alignment_sam_record"), "S");
}

// A matrix dataset joins only when something was collected for it: no empty base-modification
// probabilities (no alphabet, or no bases) and no empty state data (no state values per step).
struct NothingCollectedCase {
    const char* name;
    std::function<void(std::vector<BlockSpec>&)> change;
    dataset absent;
};

void PrintTo(const NothingCollectedCase& c, std::ostream* out) { *out << c.name; }

class NothingCollected : public BlockFaults, public ::testing::WithParamInterface<NothingCollectedCase> {};

// Emptying one matrix must not cost the read its other results: the full sequence and all 20 moves
// remain.
TEST_P(NothingCollected, AddsNoEmptyDataset) {
    std::vector<BlockSpec> blocks = flip_flop_blocks();
    GetParam().change(blocks);
    const Decoded decoded = decode(blocks);
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    EXPECT_EQ(decoded.read->datasets.count(GetParam().absent), 0U);
    // The rest of the read's results are there.
    EXPECT_EQ(string_of(*decoded.read, dataset::sequence).value_or("").size(), blocks[0].sequence_length);
    EXPECT_EQ(values_of<std::uint8_t>(*decoded.read, dataset::movement).size(), 20U);
}

const NothingCollectedCase NOTHING_COLLECTED_CASES[] = {
    {"empty_alphabet",
     [](auto& b) {
         for (BlockSpec& block : b) {
             block.alphabet.clear();
             block.probs = std::vector<std::uint8_t>{};
         }
     },
     dataset::base_mod_probs},
    {"no_bases",
     [](auto& b) {
         // Only the first block carries the total, so zeroing it there declares no bases. With
         // zero bases, every block's probability buffer is empty too.
         b[0].sequence_length = 0;
         for (BlockSpec& block : b) {
             block.sequence.clear();
             block.qstring.clear();
             block.probs = std::vector<std::uint8_t>{};
         }
     },
     dataset::base_mod_probs},
    {"no_state_values_per_step",
     [](auto& b) {
         // Zero state values per step means every block's state buffer is empty.
         b[0].state_size = 0;
         for (BlockSpec& block : b) {
             block.state = std::vector<float>{};
         }
     },
     dataset::state_data},
};

INSTANTIATE_TEST_SUITE_P(Datasets, NothingCollected, ::testing::ValuesIn(NOTHING_COLLECTED_CASES),
                         [](const ::testing::TestParamInfo<NothingCollectedCase>& info) { return info.param.name; });

// A lone block with no called results still decodes. Its duration is set, because a zero duration
// fails. Text keys read as empty and counts as 0. The scaling keys are absent, and the
// modification alphabet is empty because events are taken by default.
TEST_F(BlockFaults, AbsentPartsReadAsEmpty) {
    BlockSpec bare;
    bare.read_tag = TAG;
    bare.duration = SAMPLES;
    bare.with_called_block = false;
    const Decoded decoded = decode({bare});
    ASSERT_NE(decoded.read, nullptr) << decoded.error;
    EXPECT_EQ(string_of(*decoded.read, dataset::sequence), "");
    EXPECT_EQ(value_of<std::string>(*decoded.read, "basecall_type"), "");
    EXPECT_EQ(value_of<std::uint64_t>(*decoded.read, "num_events"), 0U);
    EXPECT_FALSE(decoded.read->metadata.exists("scaling_median"));
    EXPECT_EQ(value_of<std::string>(*decoded.read, "base_mod_alphabet"), "");
}

}  // namespace
