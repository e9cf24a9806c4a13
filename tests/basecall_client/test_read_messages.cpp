// Read blocks and batches as the server receives them: block cutting, the fill rules of the
// block table and its two optional sub-tables, and the envelope.

#include <gtest/gtest.h>
#include <zmq.hpp>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "basecall_client/read_block_data.h"
#include "basecall_client/read_messages.h"
#include "ipc_tools/frame_verification.h"
#include "read_fixtures.h"

namespace {

using basecall_service::make_read_batch_message;
using basecall_service::make_read_block_messages;
using namespace basecall_test;

// A 600000-sample read at this size becomes 256000 + 256000 + 88000 samples.
constexpr std::uint64_t BLOCK_SIZE = 256000;

// Runs the standard frame verification over the message's own bytes.
bool frame_verifies(const ipc_tools::Message& message) {
    // Works on a copy, so the caller's message stays available for the checks that follow.
    auto copy = message.copy();
    zmq::message_t frame;
    copy.transfer_to_zmq(frame);
    // 16 spare bytes allow the frame to start at a 16-byte boundary. A buffer at an address ending
    // in 8 is offset by (16 - 8) % 16 = 8, and one already aligned is offset by (16 - 0) % 16 = 0.
    std::vector<std::uint8_t> aligned(frame.size() + 16);
    auto* bytes = aligned.data() + (16 - reinterpret_cast<std::uintptr_t>(aligned.data()) % 16) % 16;
    std::memcpy(bytes, frame.data(), frame.size());
    return ipc_tools::verify_frame(bytes, frame.size()) != nullptr;
}

// The samples of the block equal the read's own samples from `offset` on.
void expect_samples(const tavik_ipc::ReadBlockData& block, std::uint64_t tag, std::uint64_t offset,
                    std::uint64_t count) {
    // An ASSERT here only leaves this helper, and the calling test goes on to its next block.
    ASSERT_NE(block.raw_signal(), nullptr);
    ASSERT_EQ(block.raw_signal()->size(), count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // FAIL() returns at the first differing sample, so each block reports at most one
        // mismatch.
        if (block.raw_signal()->Get(i) != sample_of(tag, offset + i)) {
            FAIL() << "sample " << offset + i << " differs";
        }
    }
}

TEST(ReadBlockMessages, LongReadBecomesBlocksOfTheBlockSizeInOrder) {
    const auto read = make_read(42, 600000);
    const auto messages = make_read_block_messages(read, BLOCK_SIZE, "conn-1");
    ASSERT_EQ(messages.size(), 3u);
    const std::uint64_t counts[] = {256000, 256000, 88000};
    std::uint64_t offset = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_TRUE(frame_verifies(messages[i]));
        // Only block 0 is a first-raw-block message, and every later block is a next-raw-block
        // message.
        EXPECT_EQ(messages[i].get_type(), i == 0 ? ipc_tools::PASS_FIRST_RAW_BLOCK : ipc_tools::PASS_NEXT_RAW_BLOCK);
        const auto* root = messages[i].get_message_data();
        ASSERT_NE(root->connection_id(), nullptr);
        EXPECT_EQ(root->connection_id()->str(), "conn-1");
        ASSERT_NE(root->version(), nullptr);
        EXPECT_EQ(root->version()->major(), 16u);
        const auto* block = root->content_as_ReadBlockData();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->type(), i == 0 ? tavik_ipc::ReadBlockType_PASS_FIRST_RAW_BLOCK
                                        : tavik_ipc::ReadBlockType_PASS_NEXT_RAW_BLOCK);
        EXPECT_EQ(block->block_index(), i);
        EXPECT_EQ(block->num_blocks(), 3u);
        EXPECT_EQ(block->read_tag(), 42u);
        // Every block carries the whole read's duration, 600000, not its own sample count.
        EXPECT_EQ(block->duration(), 600000u);
        EXPECT_EQ(block->daq_offset(), 4.5f);
        EXPECT_EQ(block->daq_scaling(), 0.25f);
        EXPECT_EQ(block->read_id()->str(), "read-42");
        EXPECT_EQ(block->strand_id()->str(), "read-42");
        expect_samples(*block, 42, offset, counts[i]);
        offset += counts[i];
    }
    // The first block leaves its zero type and index out of the table altogether.
    const auto* first = messages[0].get_message_data()->content_as_ReadBlockData();
    EXPECT_FALSE(has_field(first, tavik_ipc::ReadBlockData::VT_TYPE));
    EXPECT_FALSE(has_field(first, tavik_ipc::ReadBlockData::VT_BLOCK_INDEX));
    // The remaining optional fields are absent because the fixture read sets no metadata for them.
    EXPECT_FALSE(has_field(first, tavik_ipc::ReadBlockData::VT_START_TIME));
    EXPECT_FALSE(has_field(first, tavik_ipc::ReadBlockData::VT_SCALING_OVERRIDE));
    EXPECT_FALSE(has_field(first, tavik_ipc::ReadBlockData::VT_DUPLEX_PAIRING));
}

// counts lists the expected samples per block, so its size is also the expected num_blocks.
struct BlockCountCase {
    std::uint64_t samples;
    std::uint64_t block_size;
    std::vector<std::uint64_t> counts;
};

// Lets gtest name each case by its sizes in failure output.
void PrintTo(const BlockCountCase& c, std::ostream* os) {
    *os << c.samples << " samples in blocks of " << c.block_size;
}

class BlockCounts : public testing::TestWithParam<BlockCountCase> {};

TEST_P(BlockCounts, EveryBlockButTheLastIsFull) {
    const auto& c = GetParam();
    // The connection id is empty because this test checks only the cutting.
    const auto messages = make_read_block_messages(make_read(7, c.samples), c.block_size, "");
    ASSERT_EQ(messages.size(), c.counts.size());
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto* block = messages[i].get_message_data()->content_as_ReadBlockData();
        EXPECT_EQ(block->num_blocks(), c.counts.size());
        EXPECT_EQ(block->block_index(), i);
        expect_samples(*block, 7, offset, c.counts[i]);
        offset += c.counts[i];
    }
}

// An exact multiple gives one block, and one extra sample adds a 1-sample block. Zero samples give
// no messages at all. Ten samples in blocks of 3 give 3, 3, 3 and 1.
INSTANTIATE_TEST_SUITE_P(Cutting, BlockCounts,
                         testing::Values(BlockCountCase{256000, 256000, {256000}},
                                         BlockCountCase{256001, 256000, {256000, 1}},
                                         BlockCountCase{1, 256000, {1}},
                                         BlockCountCase{0, 256000, {}},
                                         BlockCountCase{10, 3, {3, 3, 3, 1}},
                                         BlockCountCase{5, 1, {1, 1, 1, 1, 1}}));

TEST(ReadBlockMessages, EmptyConnectionIdIsStillWritten) {
    const auto messages = make_read_block_messages(make_read(1, 100), BLOCK_SIZE, "");
    // An empty connection id still produces a present string rather than a missing field, and the
    // same holds for an empty batch below.
    const auto* id = messages.at(0).get_message_data()->connection_id();
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->str(), "");
    const auto batch = make_read_batch_message({}, "");
    ASSERT_NE(batch.get_message_data()->connection_id(), nullptr);
}

TEST(ReadBlockMessages, OptionalValuesAreWrittenOnlyWhenSet) {
    // Tag 2147483648 lies above the signed 32-bit range and must come back unchanged.
    auto read = make_read(1ull << 31, 50);
    read.sub_tag = 3;
    // 123456789012 exceeds 32 bits, so start_time must carry its full 64-bit value.
    read.metadata.emplace("start_time", 123456789012ul);
    read.metadata.emplace("num_corvane_events", 77ul);
    const auto messages = make_read_block_messages(read, BLOCK_SIZE, "c");
    const auto* block = messages.at(0).get_message_data()->content_as_ReadBlockData();
    EXPECT_EQ(block->read_tag(), 1u << 31);
    EXPECT_EQ(block->sub_tag(), 3u);
    EXPECT_EQ(block->start_time(), 123456789012u);
    EXPECT_EQ(block->num_corvane_events(), 77u);

    // Values of another type than the one the field is read as count as absent.
    auto mistyped = make_read(2, 50);
    // A plain int 5 is not the type the field is read as, so start_time is left out entirely.
    mistyped.metadata.emplace("start_time", 5);
    const auto other = make_read_block_messages(mistyped, BLOCK_SIZE, "c");
    EXPECT_FALSE(has_field(other.at(0).get_message_data()->content_as_ReadBlockData(),
                           tavik_ipc::ReadBlockData::VT_START_TIME));
}

// set_flag adds the flag key with value flag, set_values adds the median and deviation, and table
// says whether the sub-table should exist.
struct ScalingCase {
    const char* name;
    bool set_flag;
    bool flag;
    bool set_values;
    bool table;
};

void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

class ScalingOverride : public testing::TestWithParam<ScalingCase> {};

TEST_P(ScalingOverride, TableFollowsTheFlag) {
    const auto& c = GetParam();
    auto read = make_read(5, 40);
    if (c.set_flag) {
        read.metadata.emplace("scaling_override", bool(c.flag));
    }
    if (c.set_values) {
        read.metadata.emplace("scaling_override_median", 81.5f);
        read.metadata.emplace("scaling_override_med_abs_dev", 12.25f);
    }
    const auto messages = make_read_block_messages(read, BLOCK_SIZE, "c");
    const auto* table = messages.at(0).get_message_data()->content_as_ReadBlockData()->scaling_override();
    // In the cases listed, the table exists exactly when the flag is present and true.
    ASSERT_EQ(table != nullptr, c.table);
    if (table != nullptr) {
        // A table built without values reads back zeros, and has_field shows the median was never
        // written.
        EXPECT_EQ(table->median(), c.set_values ? 81.5f : 0.0f);
        EXPECT_EQ(table->med_abs_dev(), c.set_values ? 12.25f : 0.0f);
        EXPECT_EQ(has_field(table, tavik_ipc::ScalingOverrideData::VT_MEDIAN), c.set_values);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ScalingOverride,
    testing::Values(ScalingCase{"no flag", false, false, true, false},
                    ScalingCase{"flag false with values", true, false, true, false},
                    ScalingCase{"flag true with values", true, true, true, true},
                    ScalingCase{"flag true without values: empty table", true, true, false, true}),
    [](const testing::TestParamInfo<ScalingCase>& info) { return "case" + std::to_string(info.index); });

TEST(ScalingOverride, FlagOfAnotherTypeCountsAsFalse) {
    auto read = make_read(5, 40);
    // An int 1 is not a bool, so no table is written.
    read.metadata.emplace("scaling_override", 1);
    const auto messages = make_read_block_messages(read, BLOCK_SIZE, "c");
    EXPECT_EQ(messages.at(0).get_message_data()->content_as_ReadBlockData()->scaling_override(), nullptr);
}

// Adds the four pairing keys, leaving one out or storing one with another type.
interfaces::ReadHolder duplex_read(const std::string& missing, const std::string& mistyped) {
    // The expected types are float, int, unsigned and string. Each mistyped branch swaps in
    // another type: double, unsigned, int and unsigned long.
    auto read = make_read(9, 30);
    if (missing != "sampling_rate") {
        mistyped == "sampling_rate" ? read.metadata.emplace("sampling_rate", 4000.0)
                                    : read.metadata.emplace("sampling_rate", 4000.0f);
    }
    if (missing != "channel") {
        mistyped == "channel" ? read.metadata.emplace("channel", 17u) : read.metadata.emplace("channel", 17);
    }
    if (missing != "mux") {
        mistyped == "mux" ? read.metadata.emplace("mux", 2) : read.metadata.emplace("mux", 2u);
    }
    if (missing != "run_id") {
        mistyped == "run_id" ? read.metadata.emplace("run_id", 3ul)
                             : read.metadata.emplace("run_id", std::string("run-a"));
    }
    return read;
}

struct DuplexCase {
    std::string missing;
    std::string mistyped;
    bool table;
    std::string error;  // the key the error names, when building fails
};

void PrintTo(const DuplexCase& c, std::ostream* os) {
    *os << "missing '" << c.missing << "', mistyped '" << c.mistyped << "'";
}

class DuplexPairing : public testing::TestWithParam<DuplexCase> {};

TEST_P(DuplexPairing, AllOrNothingWithExactTypes) {
    const auto& c = GetParam();
    const auto read = duplex_read(c.missing, c.mistyped);
    // A non-empty error means building must throw std::out_of_range naming that key.
    if (!c.error.empty()) {
        try {
            make_read_block_messages(read, BLOCK_SIZE, "c");
            FAIL() << "expected std::out_of_range";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "Key '" + c.error + "' not found.");
        }
        return;
    }
    const auto messages = make_read_block_messages(read, BLOCK_SIZE, "c");
    const auto* table = messages.at(0).get_message_data()->content_as_ReadBlockData()->duplex_pairing();
    ASSERT_EQ(table != nullptr, c.table);
    if (table != nullptr) {
        EXPECT_EQ(table->sampling_rate(), 4000.0f);
        EXPECT_EQ(table->channel(), 17);
        EXPECT_EQ(table->mux(), 2u);
        EXPECT_EQ(table->run_id()->str(), "run-a");
    }
}

// Missing any key drops the table without an error, even when another key is mistyped. With all
// four keys present, a single wrong type throws and names that key.
INSTANTIATE_TEST_SUITE_P(Keys, DuplexPairing,
                         testing::Values(DuplexCase{"", "", true, ""},
                                         DuplexCase{"mux", "", false, ""},
                                         DuplexCase{"run_id", "", false, ""},
                                         DuplexCase{"sampling_rate", "channel", false, ""},
                                         DuplexCase{"", "channel", false, "channel"},
                                         DuplexCase{"", "mux", false, "mux"},
                                         DuplexCase{"", "sampling_rate", false, "sampling_rate"},
                                         DuplexCase{"", "run_id", false, "run_id"}));

TEST(ReadBatchMessage, ReadsTravelWholeInOrder) {
    std::vector<interfaces::ReadHolder> reads;
    reads.push_back(make_read(11, 100));
    reads.push_back(make_read(12, 200));
    // Each read travels whole as one block, and the reads keep their order within the batch.
    const auto message = make_read_batch_message(reads, "conn-2");
    EXPECT_TRUE(frame_verifies(message));
    EXPECT_EQ(message.get_type(), ipc_tools::PASS_READ_BATCH);
    const auto* root = message.get_message_data();
    EXPECT_EQ(root->connection_id()->str(), "conn-2");
    const auto* batch = root->content_as_ReadBatchData();
    ASSERT_NE(batch, nullptr);
    // The batch type field is absent from the table, and the same holds for each block's type
    // below.
    EXPECT_FALSE(has_field(batch, tavik_ipc::ReadBatchData::VT_TYPE));
    const auto blocks = blocks_of(message);
    ASSERT_EQ(blocks.size(), 2u);
    const std::uint64_t tags[] = {11, 12};
    const std::uint64_t lengths[] = {100, 200};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(blocks[i]->read_tag(), tags[i]);
        EXPECT_EQ(blocks[i]->num_blocks(), 1u);
        EXPECT_EQ(blocks[i]->block_index(), 0u);
        EXPECT_FALSE(has_field(blocks[i], tavik_ipc::ReadBlockData::VT_TYPE));
        expect_samples(*blocks[i], tags[i], 0, lengths[i]);
    }
    // Building leaves the reads as they were.
    EXPECT_EQ(reads[0].read_tag, 11u);
    EXPECT_EQ(reads[1].datasets.at(dataset::raw_data).get_size(), 200u);
}

TEST(ReadBlockFailures, MissingOrWrongSignal) {
    auto no_signal = make_read(1, 10);
    no_signal.datasets.clear();
    EXPECT_THROW(
        {
            try {
                // The rethrow lets EXPECT_THROW check the exception type while the message is
                // checked here.
                make_read_block_messages(no_signal, BLOCK_SIZE, "");
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "map::at");
                throw;
            }
        },
        std::out_of_range);

    auto wrong_type = make_read(1, 10);
    std::vector<float> floats(10, 1.0f);
    wrong_type.datasets.erase(dataset::raw_data);
    // A float dataset under the raw-data key is refused with a runtime_error when the samples are
    // read as int16.
    wrong_type.datasets.emplace(dataset::raw_data, vorn::data_wrappers::DataView(floats, true));
    try {
        make_read_block_messages(wrong_type, BLOCK_SIZE, "");
        FAIL() << "expected std::runtime_error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid array type requested.");
    }

    // A duration longer than the signal never reads past the signal.
    auto short_signal = make_read(1, 10);
    // A duration of 11 over a 10-sample signal throws std::out_of_range both when cutting blocks
    // and when building a batch.
    short_signal.metadata.insert("duration", 11ul);
    EXPECT_THROW(make_read_block_messages(short_signal, BLOCK_SIZE, ""), std::out_of_range);
    std::vector<interfaces::ReadHolder> batch;
    batch.push_back(std::move(short_signal));
    EXPECT_THROW(make_read_batch_message(batch, ""), std::out_of_range);
}

class RequiredKey : public testing::TestWithParam<std::string> {};

TEST_P(RequiredKey, MissingOrMistypedIsNamed) {
    for (const bool mistype : {false, true}) {
        auto read = make_read(3, 20);
        // Each key is first removed outright, then re-added with a double, and both variants must
        // name the key in the error.
        read.metadata.remove(GetParam());
        if (mistype) {
            read.metadata.emplace(GetParam(), 1.0);  // a double fits none of them
        }
        try {
            make_read_block_messages(read, BLOCK_SIZE, "");
            ADD_FAILURE() << "expected std::out_of_range";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), "Key '" + GetParam() + "' not found.");
        }
    }
}

// These five keys are required, and dropping or mistyping any one of them stops the read from
// being built.
INSTANTIATE_TEST_SUITE_P(Keys, RequiredKey,
                         testing::Values("duration", "daq_offset", "daq_scaling", "read_id", "strand_id"));

}  // namespace
