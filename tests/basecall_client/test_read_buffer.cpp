// The read buffer on its own, driven as the engine drives it: producers queue reads, a test
// standing in for the worker submits the front group, retrieves reads and reconnects.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "basecall_client/read_buffer.h"
#include "basecall_client/read_refused.h"
#include "common/state/state_logger.h"
#include "read_fixtures.h"

namespace {

using basecall_service::ReadBuffer;
using basecall_service::ReadRefused;
using namespace basecall_test;

// Threshold in samples for splitting and grouping. Reads above it travel as several raw blocks.
// Reads whose lengths sum to at most this value share one batch message. The Batching cases trace
// both limits.
constexpr unsigned long BLOCK_SIZE = 256000;
// Queue limit the fixture sets. Tests that fill the queue to this many groups then see new reads
// refused or producers left waiting.
constexpr unsigned long QUEUE_LIMIT = 20;
// A time-out of zero, so queue_read and queue_reads return at once instead of waiting for room.
constexpr unsigned long NO_WAIT = 0;

// Holds one fresh ReadBuffer per test, configured as the engine configures it. Also gives helpers
// that play the worker's side: submitting the front group, waiting producers and collecting the
// output.
class ReadBufferTest : public testing::Test {
protected:
    ReadBufferTest() {
        buffer.set_block_size(BLOCK_SIZE);
        buffer.set_max_input_queue_size(QUEUE_LIMIT);
        // With ten allowed failures, PastTheFailureLimitSubmittedReadsComeOutUnprocessed needs ten
        // reconnections before the eleventh sends a read out.
        buffer.set_max_read_failures(10);
    }

    // Queues reads of `samples` samples under tags first, first + 1, ... (one group each).
    void fill(std::uint64_t first, std::size_t count, std::uint64_t samples = 1000) {
        // Each read gets its own tag. At the default 1000 samples each one sits between twenty
        // strides and the block size, so it becomes a single queued group.
        for (std::size_t i = 0; i < count; ++i) {
            auto read = make_read(first + i, samples);
            // ASSERT inside a void helper only returns from fill. The calling test goes on but is
            // already marked failed.
            ASSERT_TRUE(buffer.queue_read(read, NO_WAIT));
        }
    }

    // What the worker does when the server accepts the front group: the tags it carried.
    std::vector<std::uint64_t> submit_front() {
        // The tags are taken before reads_submitted. That call moves the front group into the
        // submitted set, so the messages reference may not outlive it.
        const auto tags = group_tags(buffer.next_read_messages());
        buffer.reads_submitted();
        return tags;
    }

    // Starts a producer queueing `read` on a full queue and returns once it waits for room: the
    // flag is counted down when the producer holds the lock, so it cannot miss the wake-up.
    std::future<bool> start_waiting_producer(interfaces::ReadHolder& read) {
        // The flag is shared by pointer so it stays alive for the producer thread even after this
        // helper returns.
        auto waiting = std::make_shared<common::synchronisation::Flag>();
        auto producer = std::async(std::launch::async, [this, &read, waiting] {
            // The generous wait keeps the producer blocked until a test frees a slot or sets
            // no-more-data. The test then checks the outcome with ready_in_time.
            return buffer.testable_queue_read(read, generous_wait().count(), waiting.get());
        });
        // Blocks until the producer is inside its wait. A later submit_front or set_no_more_data
        // is then guaranteed to reach it.
        waiting->wait();
        return producer;
    }

    // Drains the output list and returns the tags in output order. Collecting is what frees a tag
    // held there.
    std::vector<std::uint64_t> collect() {
        interfaces::ReadList out;
        buffer.get_reads_out(out);
        return tags_of(out);
    }

    // The buffer under test, rebuilt by gtest for each test, so no state crosses tests.
    ReadBuffer buffer;
};

// --- Queueing one read ------------------------------------------------------------------------

TEST_F(ReadBufferTest, ReadsTooShortToCallSkipTheServerWhateverTheQueue) {
    // A zero queue limit and no-more-data would refuse any callable read. Short reads still
    // succeed, so the short-read path checks neither.
    buffer.set_max_input_queue_size(0);
    buffer.set_no_more_data();
    // The three lengths are 0, 1 and one sample below twenty strides. With tag = samples + 1 they
    // give tags 1, 2 and 20 * MODEL_STRIDE.
    for (const std::uint64_t samples : {0ul, 1ul, 20 * MODEL_STRIDE - 1}) {
        auto read = make_read(samples + 1, samples);
        EXPECT_TRUE(buffer.queue_read(read, NO_WAIT)) << samples << " samples";
        // A successful queue_read moves from the caller's holder. Its tag reading 0 shows the
        // buffer now owns the read.
        EXPECT_EQ(read.read_tag, 0u) << "the read was moved into the buffer";
    }
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
    EXPECT_EQ(buffer.num_reads_out(), 3u);
    EXPECT_EQ(collect(), (std::vector<std::uint64_t>{1, 2, 20 * MODEL_STRIDE}));
}

// Exactly twenty strides is the first length that is called, so it is queued for the server rather
// than sent out.
TEST_F(ReadBufferTest, ReadOfTwentyStridesIsQueued) {
    auto read = make_read(5, 20 * MODEL_STRIDE);
    EXPECT_TRUE(buffer.queue_read(read, NO_WAIT));
    EXPECT_EQ(buffer.num_queued_reads(), 1u);
    EXPECT_EQ(buffer.num_reads_out(), 0u);
    EXPECT_FALSE(buffer.all_reads_processed());
}

// Nineteen reads plus `last` bring the queue to exactly QUEUE_LIMIT groups. Both the immediate try
// and the 20-unit wait on `refused` then fail.
TEST_F(ReadBufferTest, FullQueueRefusesAtTheTimeOutAndLeavesTheReadUnchanged) {
    fill(1, QUEUE_LIMIT - 1);
    auto last = make_read(100, 1000);
    EXPECT_TRUE(buffer.queue_read(last, NO_WAIT));
    auto refused = make_read(101, 1000);
    EXPECT_FALSE(buffer.queue_read(refused, NO_WAIT));
    EXPECT_FALSE(buffer.queue_read(refused, 20));
    // A refused read is not moved from: its tag and all 1000 raw samples are still in the caller's
    // holder.
    EXPECT_EQ(refused.read_tag, 101u);
    EXPECT_EQ(refused.datasets.at(dataset::raw_data).get_size(), 1000u);
    EXPECT_EQ(buffer.num_queued_reads(), QUEUE_LIMIT);
}

TEST_F(ReadBufferTest, QueueLimitZeroRefusesEveryCallableRead) {
    buffer.set_max_input_queue_size(0);
    auto read = make_read(1, 1000);
    EXPECT_FALSE(buffer.queue_read(read, 10));
    EXPECT_EQ(read.read_tag, 1u);
}

// After set_no_more_data, neither a 60000 wait nor a list waits at all. The list keeps its reads 2
// and 3 in order.
TEST_F(ReadBufferTest, NoMoreDataRefusesAtOnce) {
    buffer.set_no_more_data();
    auto read = make_read(1, 1000);
    EXPECT_FALSE(buffer.queue_read(read, 60000));
    interfaces::ReadList reads = make_reads(2, {1000, 1000});
    EXPECT_FALSE(buffer.queue_reads(reads, 60000));
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{2, 3}));
}

// Freeing one slot by submitting tag 1 lets the blocked producer in, so the queue is back at the
// limit with 50 at its back.
TEST_F(ReadBufferTest, WaitingProducerTakesTheFirstFreedSlot) {
    fill(1, QUEUE_LIMIT);
    auto read = make_read(50, 1000);
    auto producer = start_waiting_producer(read);
    EXPECT_EQ(submit_front(), std::vector<std::uint64_t>{1});
    ASSERT_TRUE(ready_in_time(producer));
    EXPECT_TRUE(producer.get());
    EXPECT_EQ(buffer.num_queued_reads(), QUEUE_LIMIT);
}

// Both a single-read producer and a list producer are blocked on a full queue. set_no_more_data
// wakes them both to return false, with their reads untouched.
TEST_F(ReadBufferTest, WaitingProducersLeaveWhenNoMoreDataComes) {
    fill(1, QUEUE_LIMIT);
    auto read = make_read(50, 1000);
    auto single = start_waiting_producer(read);
    auto reads = make_reads(60, {100, 100});
    auto list = std::async(std::launch::async, [&] { return buffer.queue_reads(reads, generous_wait().count()); });
    buffer.set_no_more_data();
    ASSERT_TRUE(ready_in_time(single));
    ASSERT_TRUE(ready_in_time(list));
    EXPECT_FALSE(single.get());
    EXPECT_FALSE(list.get());
    EXPECT_EQ(read.read_tag, 50u);
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{60, 61}));
}

// The stride is stored as an int rather than a uint64. The buffer's typed lookup therefore fails
// as if the key were absent, throwing out_of_range that names the key, and the read is neither
// moved nor queued.
TEST_F(ReadBufferTest, MissingModelStrideIsNamedAndTheReadStays) {
    auto read = make_read(1, 1000);
    read.metadata.remove("model_stride");
    read.metadata.emplace("model_stride", 6);  // int, not uint64
    try {
        buffer.queue_read(read, NO_WAIT);
        FAIL() << "expected std::out_of_range";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key 'model_stride' not found.");
    }
    EXPECT_EQ(read.read_tag, 1u);
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
}

// A zero block size is rejected at the setter, before any read could be split by it.
TEST_F(ReadBufferTest, ZeroBlockSizeIsRefused) {
    EXPECT_THROW(buffer.set_block_size(0), std::invalid_argument);
}

// --- Read tags ---------------------------------------------------------------------------------

TEST_F(ReadBufferTest, TagAboveThirtyTwoBitsIsRefusedNotCut) {
    // 2^32 is one past the largest 32-bit tag. Both a short read of 10 samples and a callable one
    // of 1000 are refused with ReadRefused rather than truncated.
    const std::uint64_t wide = 1ull << 32;
    for (const std::uint64_t samples : {10ul, 1000ul}) {
        auto read = make_read(wide, samples);
        EXPECT_THROW(buffer.queue_read(read, NO_WAIT), ReadRefused);
        EXPECT_EQ(read.read_tag, wide);
    }
    // The list holds tags 2^32 - 1 and 2^32. One bad tag refuses the whole list, and the list
    // comes back with both reads in order.
    auto reads = make_reads(wide - 1, {100, 100});  // 2^32 - 1 fits, 2^32 does not
    EXPECT_THROW(buffer.queue_reads(reads, NO_WAIT), ReadRefused);
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{wide - 1, wide}));
    auto widest = make_read(wide - 1, 1000);
    EXPECT_TRUE(buffer.queue_read(widest, NO_WAIT));
}

// After this setup tag 1 is submitted, tag 2 is queued and tag 3 waits in the output list. That
// covers the three places a tag can be held.
TEST_F(ReadBufferTest, TagHeldAnywhereInTheBufferIsRefusedUntilCollected) {
    fill(1, 2);  // 1 will be submitted, 2 stays queued
    submit_front();
    auto short_read = make_read(3, 10);  // goes straight to the output list
    ASSERT_TRUE(buffer.queue_read(short_read, NO_WAIT));
    // Each held tag is refused whether the new read would go out directly (10 samples) or be
    // queued (1000). It is also refused inside a one-read list.
    for (const std::uint64_t tag : {1, 2, 3}) {
        for (const std::uint64_t samples : {10ul, 1000ul}) {
            auto again = make_read(tag, samples);
            EXPECT_THROW(buffer.queue_read(again, NO_WAIT), ReadRefused) << "tag " << tag;
            EXPECT_EQ(again.read_tag, tag);
        }
        auto list = make_reads(tag, {100});
        EXPECT_THROW(buffer.queue_reads(list, NO_WAIT), ReadRefused);
        EXPECT_EQ(list.size(), 1u);
    }
    // Collecting the output releases tag 3, the only read there. A new read may then reuse that
    // tag.
    EXPECT_EQ(collect(), std::vector<std::uint64_t>{3});
    auto reused = make_read(3, 10);
    EXPECT_TRUE(buffer.queue_read(reused, NO_WAIT));
}

// The list's tags are 1, 2, 1. The repeat inside the list is caught before anything is queued, and
// the list is handed back unchanged.
TEST_F(ReadBufferTest, TagRepeatedInOneListRefusesTheList) {
    interfaces::ReadList reads = make_reads(1, {100, 100, 100});
    reads.back()->read_tag = 1;
    EXPECT_THROW(buffer.queue_reads(reads, NO_WAIT), ReadRefused);
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{1, 2, 1}));
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
}

TEST_F(ReadBufferTest, ListWithABadReadIsGivenBackWhole) {
    interfaces::ReadList reads = make_reads(1, {100, 300000, 100});
    // The bad read is the last one. The exception comes after the first two were checked, yet all
    // three reads, including the 300000-sample one, are returned unsplit.
    reads.back()->metadata.remove("daq_offset");
    EXPECT_THROW(buffer.queue_reads(reads, NO_WAIT), std::out_of_range);
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(reads.front()->datasets.at(dataset::raw_data).get_size(), 100u);
    EXPECT_EQ(buffer.num_queued_reads(), 0u);
}

// --- Batching ----------------------------------------------------------------------------------

struct BatchingCase {
    // Sample counts of the reads in list order, tagged 1, 2, 3 and so on by make_reads.
    std::vector<std::uint64_t> lengths;
    // Per group in queue order: the read tags (first tag 1) and the messages of the group.
    std::vector<std::vector<std::uint64_t>> groups;
    // The expected type of the first message of each group, in group order.
    std::vector<ipc_tools::MessageType> kinds;
};

// Lets gtest print a failing case by its lengths instead of raw bytes.
void PrintTo(const BatchingCase& c, std::ostream* os) {
    *os << "lengths";
    for (const auto length : c.lengths) {
        *os << " " << length;
    }
}

class Batching : public ReadBufferTest, public testing::WithParamInterface<BatchingCase> {};

// Queues the whole list, checks the grouping the buffer reports, then submits group by group. It
// compares each group's first message type and tags.
TEST_P(Batching, QueueOrderIsSingleReadsThenBatches) {
    const auto& c = GetParam();
    auto reads = make_reads(1, c.lengths);
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(buffer.num_queued_reads(), c.lengths.size());
    // num_queued_reads counts reads while queued_groups counts groups. The two differ whenever a
    // batch holds more than one read.
    EXPECT_EQ(buffer.contents().queued_groups, c.groups);
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
        const auto& messages = buffer.next_read_messages();
        std::vector<ipc_tools::MessageType> kinds;
        for (const auto& message : messages) {
            kinds.push_back(message.get_type());
        }
        EXPECT_EQ(kinds.front(), c.kinds[i]) << "group " << i;
        EXPECT_EQ(group_tags(messages), c.groups[i]) << "group " << i;
        buffer.reads_submitted();
    }
}

// Case three: 128000 + 128000 = 256000 equals the block size and fits. Adding 1 gives 256001, so
// read 3 starts a new group. Case four: 256001 alone exceeds the block and goes as blocks, while
// the final 256000 stays a batch.
INSTANTIATE_TEST_SUITE_P(
    Lists, Batching,
    testing::Values(
        // 300,000 goes alone as blocks; 100,000 + 100,000 is a batch; the fourth opens a batch the
        // fifth joins.
        BatchingCase{{300000, 100000, 100000, 100000, 50000},
                     {{1}, {2, 3}, {4, 5}},
                     {ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::PASS_READ_BATCH, ipc_tools::PASS_READ_BATCH}},
        // A batch closed with one read sends it as one block; the last batch stays a batch.
        BatchingCase{{200000, 100000}, {{1}, {2}}, {ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::PASS_READ_BATCH}},
        // A sum equal to the block size still fits.
        BatchingCase{{128000, 128000, 1}, {{1, 2}, {3}}, {ipc_tools::PASS_READ_BATCH, ipc_tools::PASS_READ_BATCH}},
        BatchingCase{{256001, 256000}, {{1}, {2}}, {ipc_tools::PASS_FIRST_RAW_BLOCK, ipc_tools::PASS_READ_BATCH}}));

// 300000 samples over a 256000 block size gives two blocks: 256000 and 44000 samples.
TEST_F(ReadBufferTest, LongSingleReadOfAListTravelsAsBlocks) {
    auto reads = make_reads(1, {300000});
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    EXPECT_EQ(buffer.next_read_messages().size(), 2u);
}

// The limit is checked only on entry. With nineteen groups queued, one free slot admits all 21
// groups, for 40 in total, and the next list is refused at once.
TEST_F(ReadBufferTest, OneFreeSlotTakesAWholeList) {
    fill(100, QUEUE_LIMIT - 1);
    // 200000 + 200000 = 400000 exceeds the block size, so every read forms its own group.
    std::vector<std::uint64_t> lengths(21, 200000);  // no two fit a batch: 21 groups
    auto reads = make_reads(1, lengths);
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    EXPECT_EQ(buffer.contents().queued_groups.size(), QUEUE_LIMIT - 1 + 21);
    auto more = make_reads(50, {100});
    EXPECT_FALSE(buffer.queue_reads(more, NO_WAIT));
}

TEST_F(ReadBufferTest, ListTimingOutComesBackInOrder) {
    fill(100, QUEUE_LIMIT);
    auto reads = make_reads(1, {300000, 100000, 100000, 100000, 50000, 200000});
    // The list cannot enter a full queue within the wait. It comes back unsplit and unbatched, in
    // its original order, with each read's sample count intact.
    EXPECT_FALSE(buffer.queue_reads(reads, 10));
    EXPECT_EQ(tags_of(reads), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
    std::uint64_t samples[] = {300000, 100000, 100000, 100000, 50000, 200000};
    std::size_t i = 0;
    for (const auto& read : reads) {
        EXPECT_EQ(read->datasets.at(dataset::raw_data).get_size(), samples[i++]);
    }
    EXPECT_EQ(buffer.num_queued_reads(), QUEUE_LIMIT);
}

// --- Reconnection ------------------------------------------------------------------------------

TEST_F(ReadBufferTest, RequeuePutsSubmittedReadsFirstByAscendingTag) {
    // Seven is queued before three, so submission order is 7 then 3, the reverse of tag order.
    auto seven = make_read(7, 1000);
    auto three = make_read(3, 1000);
    ASSERT_TRUE(buffer.queue_read(seven, NO_WAIT));
    ASSERT_TRUE(buffer.queue_read(three, NO_WAIT));
    submit_front();
    submit_front();
    auto batch = make_reads(9, {100, 100});  // 9 and 10 in one batch
    ASSERT_TRUE(buffer.queue_reads(batch, NO_WAIT));
    auto five = make_read(5, 300000);
    ASSERT_TRUE(buffer.queue_read(five, NO_WAIT));

    // A new connection id requeues the submitted reads ahead of the queued ones, sorted by tag: 3
    // then 7. The batch of 9 and 10 is split into single-read groups. Each submitted read's
    // failure count rises to 1.
    buffer.set_connection_id("conn-new");
    const auto contents = buffer.contents();
    EXPECT_EQ(contents.queued_groups, (std::vector<std::vector<std::uint64_t>>{{3}, {7}, {9}, {10}, {5}}));
    // Five message groups: one each for 3, 7, 9, 10 and the 300000-sample read 5.
    EXPECT_EQ(contents.message_groups, 5u);
    EXPECT_TRUE(contents.submitted.empty());
    EXPECT_EQ(contents.failure_counts, (std::map<std::uint64_t, std::uint32_t>{{3, 1}, {7, 1}}));
    // Each read now travels as its own blocks under the new id, batch members included.
    for (const std::uint64_t tag : {3, 7, 9, 10, 5}) {
        const auto& messages = buffer.next_read_messages();
        EXPECT_EQ(messages.front().get_type(), ipc_tools::PASS_FIRST_RAW_BLOCK);
        // Only read 5 exceeds the block size, so it alone needs two blocks.
        EXPECT_EQ(messages.size(), tag == 5 ? 2u : 1u);
        for (const auto& message : messages) {
            EXPECT_EQ(message.get_message_data()->connection_id()->str(), "conn-new");
        }
        EXPECT_EQ(group_tags(messages), std::vector<std::uint64_t>{tag});
        buffer.reads_submitted();
    }
    // All five were submitted under the earlier id. This reconnect counts one failure for each, so
    // 3 and 7 reach 2 and the rest reach 1.
    buffer.set_connection_id("conn-3");
    EXPECT_EQ(buffer.contents().failure_counts,
              (std::map<std::uint64_t, std::uint32_t>{{3, 2}, {5, 1}, {7, 2}, {9, 1}, {10, 1}}));
}

// Read 1 fails ten times and is requeued each time. The eleventh failure exceeds the limit of ten.
TEST_F(ReadBufferTest, PastTheFailureLimitSubmittedReadsComeOutUnprocessed) {
    fill(1, 2);
    submit_front();  // 1 submitted
    for (int attempt = 1; attempt <= 10; ++attempt) {
        buffer.set_connection_id("conn-" + std::to_string(attempt));
        // The count matches the attempt number and nothing has gone out. Up to the limit a failed
        // read is always requeued, never returned.
        ASSERT_EQ(buffer.contents().failure_counts.at(1), static_cast<std::uint32_t>(attempt));
        ASSERT_EQ(buffer.num_reads_out(), 0u);
        ASSERT_EQ(submit_front(), std::vector<std::uint64_t>{1}) << "requeued first, attempt " << attempt;
    }
    // Read 2 is first submitted here, so at conn-11 it has failed only once.
    ASSERT_EQ(submit_front(), std::vector<std::uint64_t>{2});  // 2 joins at its first failure
    auto queued = make_read(3, 1000);
    ASSERT_TRUE(buffer.queue_read(queued, NO_WAIT));

    // Read 1 passes the limit here. Both submitted reads go to the output with sub-tag 0,
    // including read 2 at its first failure. All failure counts are dropped, and queued read 3
    // stays queued without a count.
    buffer.set_connection_id("conn-11");
    const auto contents = buffer.contents();
    EXPECT_EQ(contents.reads_out, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}, {2, 0}}));
    EXPECT_TRUE(contents.failure_counts.empty());
    EXPECT_EQ(contents.queued_groups, (std::vector<std::vector<std::uint64_t>>{{3}}));
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front()->datasets.size(), 1u) << "unprocessed: the raw signal only";

    // Read 3 is submitted without reading its messages. The next reconnect counts it as failed
    // once, showing counting starts afresh after the limit was hit.
    buffer.reads_submitted();
    buffer.set_connection_id("conn-12");
    EXPECT_EQ(buffer.contents().failure_counts, (std::map<std::uint64_t, std::uint32_t>{{3, 1}}));
}

TEST_F(ReadBufferTest, ProducerWaitingThroughAReconnectionSendsTheNewId) {
    fill(1, QUEUE_LIMIT);
    auto read = make_read(50, 1000);
    auto producer = start_waiting_producer(read);
    // The reconnection happens while the producer is still blocked. Its read is built into
    // messages only after the wait, so it carries the new id.
    buffer.set_connection_id("conn-after");
    submit_front();
    ASSERT_TRUE(ready_in_time(producer));
    ASSERT_TRUE(producer.get());
    // Nineteen more submits clear the reads ahead of 50, leaving its group at the front.
    for (std::size_t i = 0; i + 1 < QUEUE_LIMIT; ++i) {
        submit_front();
    }
    const auto& messages = buffer.next_read_messages();
    EXPECT_EQ(group_tags(messages), std::vector<std::uint64_t>{50});
    EXPECT_EQ(messages.front().get_message_data()->connection_id()->str(), "conn-after");
}

// The batch holds a 0-sample read and a 100-sample read. After the reconnect, the empty read is in
// the output and only read 2 forms a queued group.
TEST_F(ReadBufferTest, EmptyReadOfABatchIsNotRequeuedAsAnEmptyGroup) {
    auto reads = make_reads(1, {0, 100});
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    buffer.set_connection_id("conn-1");
    const auto contents = buffer.contents();
    EXPECT_EQ(contents.queued_groups, (std::vector<std::vector<std::uint64_t>>{{2}}));
    EXPECT_EQ(contents.reads_out, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}}));
}

// --- Retrieval ---------------------------------------------------------------------------------

// A sub-read the server split off the submitted read `tag`, as the decoder makes it.
interfaces::ReadHolder sub_read_of(std::uint64_t tag, std::uint64_t sub_tag) {
    // Ten samples are enough here, since a sub-read is stored by the buffer rather than sent to
    // the server.
    auto sub = make_read(tag, 10);
    sub.sub_tag = sub_tag;
    return sub;
}

// Sub-reads of 1 are added out of sub-tag order and retrieved before their parent. None goes out
// until read_retrieved(1). They then follow the parent sorted by sub-tag, while the sub-read of
// still-submitted 2 stays held.
TEST_F(ReadBufferTest, SubReadsFollowTheirParentOut) {
    fill(1, 2);
    submit_front();
    submit_front();
    auto sub_b = sub_read_of(1, 2);
    auto sub_a = sub_read_of(1, 1);
    auto orphan = sub_read_of(2, 1);
    ASSERT_NE(buffer.add_temp_sub_read(sub_b), nullptr);
    ASSERT_NE(buffer.add_temp_sub_read(sub_a), nullptr);
    ASSERT_NE(buffer.add_temp_sub_read(orphan), nullptr);
    buffer.sub_read_retrieved(1, 2);
    buffer.sub_read_retrieved(1, 1);
    buffer.sub_read_retrieved(2, 1);
    EXPECT_EQ(buffer.num_reads_out(), 0u);
    buffer.read_retrieved(1);
    EXPECT_EQ(buffer.contents().reads_out,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}, {1, 1}, {1, 2}}));
    EXPECT_FALSE(buffer.all_reads_processed());  // 2 is still submitted
    interfaces::ReadList out;
    out.push_back(make_read_ptr(99, 1));
    buffer.get_reads_out(out);
    // get_reads_out appends after the 99 already in the list and leaves it in place.
    EXPECT_EQ(tags_of(out), (std::vector<std::uint64_t>{99, 1, 1, 1})) << "appended, not replaced";
    EXPECT_EQ(buffer.contents().sub_reads, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 1}}));
}

// Sub-reads belong to one stay of their parent among the submitted reads: whichever way the
// parent leaves, none is left behind to hold its tag or to join a later call's results.
TEST_F(ReadBufferTest, SubReadsLeaveWithTheirParent) {
    // Two ways the parent leaves its submitted stay are checked. The first is requeued by a
    // reconnect, with both a retrieved and an unretrieved sub-read held. The second is retrieved
    // while one sub-read is still being filled.
    fill(1, 1);
    submit_front();
    auto finished = sub_read_of(1, 2);
    auto filling = sub_read_of(1, 1);
    buffer.add_temp_sub_read(finished);
    buffer.sub_read_retrieved(1, 2);
    buffer.add_temp_sub_read(filling);
    buffer.set_connection_id("conn-2");
    EXPECT_TRUE(buffer.contents().sub_reads.empty()) << "requeued: the sub-reads of the first call are gone";

    submit_front();
    auto still_filling = sub_read_of(1, 3);
    buffer.add_temp_sub_read(still_filling);
    // Only the parent goes out. The unretrieved sub-read of this stay is discarded, not delivered.
    buffer.read_retrieved(1);
    EXPECT_TRUE(buffer.contents().sub_reads.empty()) << "retrieved: no sub-read outlives the parent's stay";
    EXPECT_EQ(collect(), std::vector<std::uint64_t>{1});
    auto again = make_read(1, 1000);
    EXPECT_TRUE(buffer.queue_read(again, NO_WAIT)) << "the tag is free again";
}

// A second add with the same tag and sub-tag returns the record stored first. Retrieving an
// unknown sub-read or an unsubmitted tag throws out_of_range.
TEST_F(ReadBufferTest, TempSubReadKeepsTheFirstRecordOfAKey) {
    fill(1, 1);
    submit_front();
    auto first = sub_read_of(1, 4);
    auto second = sub_read_of(1, 4);
    auto* stored = buffer.add_temp_sub_read(first);
    EXPECT_EQ(buffer.add_temp_sub_read(second), stored);
    EXPECT_THROW(buffer.sub_read_retrieved(1, 5), std::out_of_range);
    EXPECT_THROW(buffer.read_retrieved(2), std::out_of_range);
}

// Three 100-sample reads form one batch. The server's list names read 2, its sub-read, then read
// 1, and each parent goes out with its sub-reads right after it. Read 3, not named, stays
// submitted.
TEST_F(ReadBufferTest, CompletedBatchTakesSubReadsBeforeParents) {
    auto reads = make_reads(1, {100, 100, 100});
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    submit_front();
    auto sub = sub_read_of(2, 1);
    auto* sub_record = buffer.add_temp_sub_read(sub);
    // The server lists the sub-read after its parent.
    ASSERT_TRUE(buffer.reads_retrieved({buffer.get_submitted_read_holder(2), sub_record,
                                        buffer.get_submitted_read_holder(1)}));
    EXPECT_EQ(buffer.contents().reads_out,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{2, 0}, {2, 1}, {1, 0}}));
    EXPECT_EQ(buffer.contents().submitted, std::vector<std::uint64_t>{3});
}

// Each bad list is rejected as a whole: a duplicate, a read not submitted, a null entry, or an
// unstored sub-read. Nothing leaves the submitted set, while an empty list succeeds with nothing
// to do.
TEST_F(ReadBufferTest, BadCompletedBatchChangesNothing) {
    auto reads = make_reads(1, {100, 100});
    ASSERT_TRUE(buffer.queue_reads(reads, NO_WAIT));
    submit_front();
    auto* one = buffer.get_submitted_read_holder(1);
    auto* two = buffer.get_submitted_read_holder(2);
    auto stranger = make_read(7, 10);
    EXPECT_FALSE(buffer.reads_retrieved({one, two, one}));  // a read named twice
    EXPECT_FALSE(buffer.reads_retrieved({one, &stranger}));  // a read not submitted
    EXPECT_FALSE(buffer.reads_retrieved({one, nullptr}));
    auto unknown_sub = sub_read_of(1, 3);
    EXPECT_FALSE(buffer.reads_retrieved({&unknown_sub}));
    EXPECT_EQ(buffer.contents().submitted, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(buffer.num_reads_out(), 0u);
    EXPECT_TRUE(buffer.reads_retrieved({}));
}

// Clearing the submitted set destroys read 1 and its sub-read rather than returning them. Queued
// read 2 is unaffected and tag 1 becomes free.
TEST_F(ReadBufferTest, LostReadsAreDestroyedWithTheirSubReads) {
    fill(1, 2);
    submit_front();
    auto sub = sub_read_of(1, 1);
    buffer.add_temp_sub_read(sub);
    buffer.clear_submitted_reads();
    const auto contents = buffer.contents();
    EXPECT_TRUE(contents.submitted.empty());
    EXPECT_TRUE(contents.sub_reads.empty());
    EXPECT_EQ(buffer.num_queued_reads(), 1u);
    auto again = make_read(1, 1000);
    EXPECT_TRUE(buffer.queue_read(again, NO_WAIT)) << "the tag is free again";
}

// Reads are held in three places here: 1 submitted with a sub-read being filled, 2 and 3 queued,
// and the batch 7 and 8.
TEST_F(ReadBufferTest, AtTheEndEveryReadHeldComesBackUnprocessed) {
    fill(1, 3);
    submit_front();
    buffer.set_connection_id("conn-1");  // 1 counted as failed once and requeued first
    submit_front();                      // 1 submitted again, with a sub-read being filled
    auto sub = sub_read_of(1, 1);
    buffer.add_temp_sub_read(sub);
    auto batch = make_reads(7, {100, 100});
    ASSERT_TRUE(buffer.queue_reads(batch, NO_WAIT));
    ASSERT_EQ(buffer.contents().failure_counts.size(), 1u);

    // Five reads are returned: 1, 2, 3, 7 and 8. The sub-read is discarded and not counted.
    EXPECT_EQ(buffer.return_unfinished_reads(), 5u);
    const auto contents = buffer.contents();
    EXPECT_TRUE(buffer.all_reads_processed());
    EXPECT_TRUE(contents.sub_reads.empty());
    EXPECT_TRUE(contents.failure_counts.empty());
    EXPECT_EQ(contents.message_groups, 0u);
    auto late = make_read(20, 1000);
    // Returning unfinished reads ends the buffer's intake as well, so even a callable read is
    // refused.
    EXPECT_FALSE(buffer.queue_read(late, NO_WAIT)) << "no read is taken after the end";
    interfaces::ReadList out;
    buffer.get_reads_out(out);
    EXPECT_EQ(tags_of(out), (std::vector<std::uint64_t>{1, 2, 3, 7, 8}));
    for (const auto& read : out) {
        EXPECT_EQ(read->datasets.size(), 1u) << "unprocessed: the raw signal only";
    }
    // Nothing is left to return, so a second call is harmless and reports zero.
    EXPECT_EQ(buffer.return_unfinished_reads(), 0u);
}

// --- State report ------------------------------------------------------------------------------

class RecordingLogger : public common::diagnostics::state::StateLogger {
public:
    // Records each entry as a name and text pair. The long overload adds a "long " prefix, so the
    // expected text also shows which overload the buffer called.
    void log(std::string name, std::string value) override { entries.emplace_back(name, value); }
    void log(std::string name, bool value) override { entries.emplace_back(name, value ? "true" : "false"); }
    void log(std::string name, long value) override { entries.emplace_back(name, "long " + std::to_string(value)); }
    void log(std::string name, unsigned long value) override { entries.emplace_back(name, std::to_string(value)); }
    void log(std::string name, double value) override { entries.emplace_back(name, std::to_string(value)); }
    // Returns null instead of a section, so only flat entries can be recorded.
    std::unique_ptr<common::diagnostics::state::ChildSection> create_child_section(std::string) override {
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> entries;
};

TEST_F(ReadBufferTest, StateReportOfAFreshBuffer) {
    RecordingLogger logger;
    buffer.report_state(logger);
    // The counts and settings are logged through the unsigned long overload, as none carries the
    // "long " prefix. The limit and block size show the fixture's 20 and 256000.
    EXPECT_EQ(logger.entries, (std::vector<std::pair<std::string, std::string>>{
                                  {"m_queued_reads (awaiting pushing to server)", "0"},
                                  {"m_message_queue_in (awaiting sending to server)", "0"},
                                  {"m_submitted_reads (pushed to server not yet pulled)", "0"},
                                  {"m_reads_out (output queue of reads from server)", "0"},
                                  {"m_max_input_queue_size", "20"},
                                  {"m_block_size ", "256000"},
                                  {"m_connection_id ", ""},
                              }));
}

}  // namespace
