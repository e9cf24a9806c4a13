// The read record: new, cleared, moved and moved-from states, its datasets and its recorder.
#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace interfaces {
namespace {

using common::diagnostics::timings::EventMode;
using common::diagnostics::timings::ReadEventId;
using common::diagnostics::timings::ReadEventRecorder;
using common::diagnostics::timings::Timestamps;
using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataView;

// Its address is compared to see which record owns the recorder; wrapped in StrictMock it also
// checks the exact calls forwarded to it.
class MockRecorder : public ReadEventRecorder {
public:
    MOCK_METHOD(void, create_read_event, (ReadEventId, EventMode), (override));
    MOCK_METHOD(const Timestamps&, get_timestamps, (), (const, override));
    MOCK_METHOD(std::unique_ptr<ReadEventRecorder>, clone, (), (const, override));
};

// A coordinator reference the record can hold and drop; the record never looks into it.
std::shared_ptr<ReadCoordinator> coordinator_stand_in(const std::shared_ptr<int>& anchor) {
    // The aliasing constructor shares the anchor's ownership while pointing at the int's address,
    // so anchor.use_count() counts the records holding this coordinator; the pointer is never
    // dereferenced.
    return std::shared_ptr<ReadCoordinator>(anchor, reinterpret_cast<ReadCoordinator*>(anchor.get()));
}

// The cleared state: tag and sub tag 0, medium priority with numeric value 1, no metadata, no
// datasets and no coordinator. Handle and recorder are left out because clear keeps them.
void expect_cleared(const ReadHolder& read) {
    EXPECT_EQ(read.read_tag, 0u);
    EXPECT_EQ(read.priority, ReadPriority::medium);
    EXPECT_EQ(static_cast<std::uint32_t>(read.priority), 1u);
    EXPECT_EQ(read.sub_tag, 0u);
    EXPECT_TRUE(read.metadata.empty());
    EXPECT_TRUE(read.datasets.empty());
    EXPECT_EQ(read.coordinator, nullptr);
}

// A full record: tag 7, high priority, sub tag 3, metadata, an owned signal and sequence.
struct FilledRead {
    // Fills every field and saves the raw addresses of the signal buffer and recorder before
    // handing them over, so later checks can tell a move from a copy.
    FilledRead() : anchor(std::make_shared<int>(0)), handle(std::make_shared<std::string>("handle")) {
        read.read_tag = 7;
        read.priority = ReadPriority::high;
        read.sub_tag = 3;
        read.metadata.set<read_data::read_id>("r1");
        std::vector<std::int16_t> signal(100, 5);
        // Read before the vector goes into DataView; an equal pointer later shows the buffer was
        // taken over, not copied.
        signal_data = signal.data();
        read.datasets.emplace(dataset::raw_data, DataView(signal, true));
        std::string bases = "ACGT";
        read.datasets.emplace(dataset::sequence, DataView(bases, true));
        // While a record holds the coordinator, anchor.use_count() is 2; tests read it back to see
        // whether any record still does.
        read.coordinator = coordinator_stand_in(anchor);
        read.shared_handle = handle;
        auto recorder = std::make_unique<MockRecorder>();
        recorder_address = recorder.get();
        read.set_event_recorder(std::move(recorder));
    }

    // Checks each value set in the constructor, and for the signal, coordinator, handle and
    // recorder checks identity, not just equal content.
    void expect_content_of(const ReadHolder& holder) const {
        EXPECT_EQ(holder.read_tag, 7u);
        EXPECT_EQ(holder.priority, ReadPriority::high);
        EXPECT_EQ(holder.sub_tag, 3u);
        EXPECT_EQ(holder.metadata.get<read_data::read_id>(), "r1");
        ASSERT_EQ(holder.datasets.size(), 2u);
        EXPECT_EQ(holder.datasets.at(dataset::raw_data).get_data<std::int16_t>(), signal_data);
        EXPECT_EQ(holder.datasets.at(dataset::sequence).get_string(), "ACGT");
        EXPECT_EQ(holder.coordinator.get(), reinterpret_cast<ReadCoordinator*>(anchor.get()));
        EXPECT_EQ(holder.shared_handle, handle);
        EXPECT_EQ(holder.event_recorder.get(), recorder_address);
    }

    // Owns the coordinator reference; a count of 1 means no record holds it.
    std::shared_ptr<int> anchor;
    std::shared_ptr<std::string> handle;
    const std::int16_t* signal_data = nullptr;
    const ReadEventRecorder* recorder_address = nullptr;
    ReadHolder read;
};

// A default record is cleared and also has neither a shared handle nor a recorder.
TEST(ReadHolder, NewRecord) {
    const ReadHolder read;
    expect_cleared(read);
    EXPECT_EQ(read.shared_handle, nullptr);
    EXPECT_EQ(read.event_recorder, nullptr);
}

// clear drops the coordinator but keeps the shared handle and the recorder with the same address.
TEST(ReadHolder, ClearKeepsHandleAndRecorder) {
    FilledRead filled;
    filled.read.clear();
    expect_cleared(filled.read);
    EXPECT_EQ(filled.anchor.use_count(), 1);  // coordinator reference dropped
    EXPECT_EQ(filled.read.shared_handle, filled.handle);
    EXPECT_EQ(filled.read.event_recorder.get(), filled.recorder_address);
}

TEST(ReadHolder, MoveConstructionTakesEverything) {
    FilledRead filled;
    // The source is left fully empty, handle and recorder included, so the recorder has a single
    // owner.
    ReadHolder target(std::move(filled.read));
    filled.expect_content_of(target);
    expect_cleared(filled.read);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(filled.read.shared_handle, nullptr);
    EXPECT_EQ(filled.read.event_recorder, nullptr);
    EXPECT_EQ(filled.anchor.use_count(), 2);  // only the target holds the coordinator
}

TEST(ReadHolder, MoveAssignmentReleasesWhatTheTargetHeld) {
    FilledRead filled;
    FilledRead previous;
    // Assigning into a filled record releases what it held: its own coordinator and handle counts
    // fall back to 1.
    previous.read = std::move(filled.read);
    filled.expect_content_of(previous.read);
    expect_cleared(filled.read);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(filled.read.shared_handle, nullptr);
    EXPECT_EQ(filled.read.event_recorder, nullptr);
    // The target's old coordinator and handle are gone.
    EXPECT_EQ(previous.anchor.use_count(), 1);
    EXPECT_EQ(previous.handle.use_count(), 1);

    // A moved-from record can be filled again.
    filled.read.read_tag = 11;
    filled.read.metadata.set<read_data::read_id>("again");
    EXPECT_EQ(filled.read.metadata.get<read_data::read_id>(), "again");
}

TEST(ReadHolder, TimestampsWithoutRecorder) {
    ReadHolder read;
    // Without a recorder, get_timestamps returns the single shared EMPTY_TIMESTAMPS, so every
    // record without one returns the same address.
    const Timestamps& first = read.get_timestamps();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(&first, &ReadHolder().get_timestamps());
    EXPECT_EQ(&first, &EMPTY_TIMESTAMPS);
    read.create_read_event(ReadEventId{1}, EventMode{2});  // no recorder: nothing happens
    expect_cleared(read);
}

TEST(ReadHolder, EventsGoToTheRecorder) {
    ReadHolder read;
    // StrictMock fails on any unexpected call, so exactly one event and one timestamps read must
    // reach the recorder.
    auto recorder = std::make_unique<::testing::StrictMock<MockRecorder>>();
    const Timestamps stamps(2);
    EXPECT_CALL(*recorder, create_read_event(ReadEventId{4}, EventMode{1}));
    EXPECT_CALL(*recorder, get_timestamps()).WillOnce(::testing::ReturnRef(stamps));
    read.set_event_recorder(std::move(recorder));
    read.create_read_event(ReadEventId{4}, EventMode{1});
    EXPECT_EQ(&read.get_timestamps(), &stamps);
    read.set_event_recorder(nullptr);  // destroys the recorder, which checks its calls
    // Once the recorder is removed, timestamps fall back to the shared empty set.
    EXPECT_TRUE(read.get_timestamps().empty());
}

// Datasets are inserted as state_data, qstring, movement, and a second qstring insert is refused.
TEST(ReadHolder, DatasetsInIdOrderAndInsertIfAbsent) {
    ReadHolder read;
    std::vector<float> trace(8, 1.0f);
    read.datasets.emplace(dataset::state_data, DataView(trace, true));
    std::string first = "first";
    std::string second = "second";
    read.datasets.emplace(dataset::qstring, DataView(first, true));
    read.datasets.emplace(dataset::qstring, DataView(second, true));  // leaves the existing entry
    std::vector<std::uint8_t> moves(3, 1);
    read.datasets.emplace(dataset::movement, DataView(moves, true));
    std::vector<dataset> order;
    for (const auto& entry : read.datasets) {
        order.push_back(entry.first);
    }
    // Iteration follows dataset id order, not insertion order.
    EXPECT_EQ(order, (std::vector<dataset>{dataset::qstring, dataset::movement, dataset::state_data}));
    EXPECT_EQ(read.datasets.at(dataset::qstring).get_string(), "first");
}

// Pins the numeric values of chosen dataset ids and priorities: high is 0, medium 1, low 2.
TEST(ReadHolder, DatasetIdentifiers) {
    EXPECT_EQ(static_cast<std::uint32_t>(dataset::raw_data), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(dataset::sequence), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(dataset::rle_runlength), 13u);
    EXPECT_EQ(static_cast<std::uint32_t>(dataset::align_results), 15u);
    EXPECT_EQ(static_cast<std::uint32_t>(ReadPriority::high), 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(ReadPriority::low), 2u);
}

// The list owns records through unique_ptr; splicing moves entries without moving the records, so
// the first record keeps its address.
TEST(ReadList, OwnsItsRecordsAndKeepsThemInPlace) {
    ReadList list;
    FilledRead filled;
    list.push_back(std::make_unique<ReadHolder>(std::move(filled.read)));
    list.push_back(std::make_unique<ReadHolder>());
    const ReadHolder* first = list.front().get();
    ReadList moved;
    moved.splice(moved.end(), list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(moved.front().get(), first);
    filled.expect_content_of(*moved.front());
    // Clearing the list destroys the records, which releases the coordinator and handle they held.
    moved.clear();
    EXPECT_EQ(filled.anchor.use_count(), 1);
    EXPECT_EQ(filled.handle.use_count(), 1);
}

}  // namespace
}  // namespace interfaces
