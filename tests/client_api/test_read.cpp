// The read wrapper: ownership, tags and priorities, and the validation every read passes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "client_api/base_mod_threshold.h"
#include "client_api/read_validation.h"
#include "data_wrappers/data_view.h"
#include "interfaces/read_holder.h"
#include "tavik/read.h"

namespace tavik {
namespace {

using vorn::data_wrappers::DataView;

// A default Read is the baseline that clear() must return to: zero read and sub tags, medium
// priority, no metadata, no datasets and no alignment data.
TEST(Read, DefaultOwnsAnEmptyRecord) {
    const Read read;
    EXPECT_EQ(read.get_read_tag(), 0u);
    EXPECT_EQ(read.get_sub_tag(), 0u);
    EXPECT_EQ(read.get_priority(), Read::MEDIUM_PRIORITY);
    EXPECT_TRUE(read.get_metadata().empty());
    EXPECT_TRUE(read.get_datasets().empty());
    EXPECT_FALSE(read.has_alignment_data());
}

// Each row sets a priority twice on a fresh Read, so a row can check what an invalid second value
// leaves behind. Together with the client state report, which shows 1 by default and 0 after
// HIGH_PRIORITY, the rows imply that high, medium and low are 0, 1 and 2. In the row {2, 7}, 7 is
// ignored and low stays; in {0, 3}, 3 is ignored and high stays.
TEST(Read, PriorityTable) {
    const struct {
        int initial;
        int set;
        int expected;
    } cases[] = {
        {1, Read::HIGH_PRIORITY, Read::HIGH_PRIORITY},
        {1, Read::LOW_PRIORITY, Read::LOW_PRIORITY},
        {0, Read::MEDIUM_PRIORITY, Read::MEDIUM_PRIORITY},
        {0, -1, Read::MEDIUM_PRIORITY},  // -1 stores medium
        {2, 7, Read::LOW_PRIORITY},      // any other value changes nothing
        {0, 3, Read::HIGH_PRIORITY},
    };
    for (const auto& c : cases) {
        Read read;
        // The starting value goes through the same setter, so every initial value in the table
        // must itself be one the setter keeps.
        read.set_priority(static_cast<Read::Priority>(c.initial));
        read.set_priority(static_cast<Read::Priority>(c.set));
        // Streaming both values names the failing row, since the loop body is otherwise the same
        // for every case.
        EXPECT_EQ(read.get_priority(), c.expected) << c.initial << " then " << c.set;
    }
}

// The out-of-range value is written straight into the underlying record, past set_priority's
// filtering. The test then checks that get_priority reports anything other than the three known
// values as -1 instead of casting it through.
TEST(Read, ARecordPriorityOutsideTheThreeReadsAsMinusOne) {
    Read read;
    read.get_readholder().priority = static_cast<interfaces::ReadPriority>(5);
    EXPECT_EQ(static_cast<int>(read.get_priority()), -1);
}

// Comparing the record's address before and after shows that a move hands over the same ReadHolder
// object instead of copying it, first into `second` and then back.
TEST(Read, MovingHandsTheRecordOverAndBack) {
    Read first;
    first.set_read_tag(42);
    first.get_metadata().insert("read_id", std::string("r1"));
    const interfaces::ReadHolder* record = &first.get_readholder();

    Read second(std::move(first));
    EXPECT_EQ(&second.get_readholder(), record);
    EXPECT_EQ(second.get_read_tag(), 42u);

    // Move-assigning into the moved-from `first` checks that a moved-from Read can still be
    // assigned to and used afterwards.
    first = std::move(second);
    EXPECT_EQ(&first.get_readholder(), record);
    EXPECT_EQ(first.get_by_name("read_id"), "r1");
    // An unknown key gives an empty string, not an exception.
    EXPECT_EQ(first.get_by_name("absent"), "");
}

// set_readholder moves out of its non-const argument. The Read reports every field that was set,
// while the caller's holder is left with a zero tag and empty metadata.
TEST(Read, SetReadholderTakesTheContentAndLeavesTheArgumentEmpty) {
    interfaces::ReadHolder holder;
    holder.read_tag = 9;
    holder.sub_tag = 2;
    holder.priority = interfaces::ReadPriority::low;
    holder.metadata.insert("read_id", std::string("abc"));
    Read read;
    read.set_readholder(holder);
    EXPECT_EQ(read.get_read_tag(), 9u);
    EXPECT_EQ(read.get_sub_tag(), 2u);
    EXPECT_EQ(read.get_priority(), Read::LOW_PRIORITY);
    EXPECT_EQ(read.get_by_name("read_id"), "abc");
    EXPECT_EQ(holder.read_tag, 0u);
    EXPECT_TRUE(holder.metadata.empty());

    // clear() drops the content taken from the holder and returns to the default tag and empty
    // metadata.
    read.clear();
    EXPECT_EQ(read.get_read_tag(), 0u);
    EXPECT_TRUE(read.get_metadata().empty());
}

// Only a read_id is present and there are no called sequences, so there is nothing to render. The
// test requires extract_sam_and_bed_lines to throw, accepting any std::exception, instead of
// producing empty lines.
TEST(Read, RenderingARecordWithoutCalledDataThrows) {
    Read read;
    read.get_metadata().insert("read_id", std::string("r1"));
    EXPECT_THROW(read.extract_sam_and_bed_lines(50.0f), std::exception);
}

TEST(BaseModThreshold, PercentToThresholdSaturates) {
    const struct {
        float percent;
        int expected;
    } cases[] = {
        {5.0f, 12},
        {50.0f, 128},
        {99.9f, 255},
        {100.0f, 255},  // the full scale, not a wrap to 0
        {0.0f, 0},
        {-3.0f, 0},
        {1e30f, 255},
        {std::numeric_limits<float>::infinity(), 255},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::nanf(""), 0},
    };
    // Streaming the percent identifies the failing row, including the NaN and infinity rows.
    for (const auto& c : cases) {
        EXPECT_EQ(base_mod_threshold(c.percent), c.expected) << c.percent;
    }
}

// Validation ------------------------------------------------------------------------------

const char* const MISSING_ALL =
    "Missing data in ReadHolder object: raw_data dataset not found. read_id metadata field not found."
    " daq_offset field not found. daq_scaling metadata field not found.";
// The duplex sentences begin with a space because each missing item is its own space-led sentence.
// The block is appended straight after the four common sentences, or after the header alone when
// only duplex keys are missing.
const char* const MISSING_DUPLEX =
    " channel metadata field not found. mux metadata field not found. run_id metadata field not found."
    " sampling_rate metadata field not found. start_time metadata field not found.";

// This is the smallest record that passes non-duplex validation: a raw_data dataset plus read_id,
// daq_offset and daq_scaling. The validation tests start from it and remove or overwrite one item.
interfaces::ReadHolder complete_read() {
    interfaces::ReadHolder read;
    read.datasets.emplace(dataset::raw_data, DataView());
    read.metadata.insert("read_id", std::string("r"));
    read.metadata.insert("daq_offset", 1.0f);
    read.metadata.insert("daq_scaling", 0.5f);
    return read;
}

// Validation does not stop at the first gap. An empty record gets every missing item in a fixed
// order, with the dataset first, and duplex mode appends its five keys after the four common ones.
TEST(Validation, AnEmptyRecordNamesEverythingInOrder) {
    interfaces::ReadHolder read;
    std::string message;
    // The same message string is reused for the second call, and the exact comparison that follows
    // shows the message is overwritten, not appended to.
    EXPECT_FALSE(validate_read_holder(read, message, false));
    EXPECT_EQ(message, MISSING_ALL);
    EXPECT_FALSE(validate_read_holder(read, message, true));
    EXPECT_EQ(message, std::string(MISSING_ALL) + MISSING_DUPLEX);
}

// Each row starts from a record that is complete even for duplex, removes exactly one item, and
// expects the header followed by that item's sentence alone.
TEST(Validation, EachMissingItemIsNamedAlone) {
    const struct {
        const char* removed;  // a metadata key, or "raw_data" for the dataset
        bool duplex;
        const char* sentence;
    } cases[] = {
        {"raw_data", false, " raw_data dataset not found."},
        {"read_id", false, " read_id metadata field not found."},
        {"daq_offset", false, " daq_offset field not found."},
        {"daq_scaling", false, " daq_scaling metadata field not found."},
        {"channel", true, " channel metadata field not found."},
        {"mux", true, " mux metadata field not found."},
        {"run_id", true, " run_id metadata field not found."},
        {"sampling_rate", true, " sampling_rate metadata field not found."},
        {"start_time", true, " start_time metadata field not found."},
    };
    for (const auto& c : cases) {
        interfaces::ReadHolder read = complete_read();
        // The duplex keys get integer values; only their presence is checked, as a later test
        // shows.
        for (const char* key : {"channel", "mux", "run_id", "sampling_rate", "start_time"}) {
            read.metadata.insert(key, std::int32_t{1});
        }
        // "raw_data" names the dataset, not a metadata key, so that row empties the datasets
        // instead of removing a key.
        if (std::string(c.removed) == "raw_data") {
            read.datasets.clear();
        } else {
            read.metadata.remove(c.removed);
        }
        // Pre-filling with "untouched" shows that a failing validation replaces the whole message.
        std::string message = "untouched";
        EXPECT_FALSE(validate_read_holder(read, message, c.duplex)) << c.removed;
        EXPECT_EQ(message, std::string("Missing data in ReadHolder object:") + c.sentence);
    }
}

// A passing validation leaves the message exactly as it was, so callers must use the return value,
// not the message, to detect success. The same record then fails duplex validation and names all
// five duplex keys.
TEST(Validation, DuplexKeysAreCheckedOnlyForDuplexAndPassingLeavesTheMessage) {
    const interfaces::ReadHolder read = complete_read();
    std::string message = "untouched";
    EXPECT_TRUE(validate_read_holder(read, message, false));
    EXPECT_EQ(message, "untouched");
    EXPECT_FALSE(validate_read_holder(read, message, true));
    EXPECT_EQ(message, std::string("Missing data in ReadHolder object:") + MISSING_DUPLEX);
}

// read_id is reinserted as an integer and daq_offset as a string. Validation still passes, because
// it checks only that the keys exist, not their types.
TEST(Validation, OnlyPresenceCountsNotTheType) {
    interfaces::ReadHolder read = complete_read();
    read.metadata.insert("read_id", std::int32_t{5});
    read.metadata.insert("daq_offset", std::string("x"));
    std::string message;
    EXPECT_TRUE(validate_read_holder(read, message, false));
}

}  // namespace
}  // namespace tavik
