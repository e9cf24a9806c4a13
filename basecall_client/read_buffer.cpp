/*
 * Holds each read a client has taken, from queueing to collection. Producers build a read's
 * message group outside the lock, then wait under the single mutex for a free slot in the bounded
 * input queue. Reads and their message groups are pushed in step, so the worker can send the front
 * group and, through reads_submitted, move those reads into the submitted map. Returned reads,
 * followed by their finished sub-reads, go to the output list that producers collect from.
 * m_held_tags counts a tag in once for each record held under it and counts it out only on
 * collection or discard, and m_input_queue_event wakes producers whenever slots free up, the id
 * changes or accepting stops.
 */
#include "basecall_client/read_buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <stdexcept>

#include <gsl/gsl>

#include "basecall_client/barcode_metadata_check.h"
#include "basecall_client/read_batching.h"
#include "basecall_client/read_messages.h"
#include "basecall_client/read_refused.h"
#include "common/contract.h"
#include "data_wrappers/metadata.h"
#include "interfaces/sam_metadata_values.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::read_data::duration;
using Clock = std::chrono::steady_clock;
using ValidationDomain = common::diagnostics::tracing::TraceDomain<ReadBuffer::MetadataValidationTrace>;

// Prefixes of the per-read trace lines.
constexpr const char QUEUED[] = "Queued: ";
constexpr const char SUBMITTED[] = "Submitted: ";
// Also used for the size of the output list wherever reads are put on it, processed or not.
constexpr const char OUTPUT[] = "Retrieved: ";
constexpr const char COMPLETED[] = "Completed: ";

// Where a read passes through the buffer, for the classification-metadata trace.
constexpr const char ON_OUTPUT_DIRECTLY[] = "Read placed directly on output queue without sending to server.";
constexpr const char ON_QUEUEING[] = "Queuing read to be sent to the server.";
constexpr const char ON_RETURN[] = "Read returned from server, placing on output queue.";
constexpr const char ON_COLLECTION[] = "Read being returned from basecall client.";
constexpr const char ON_SKIP[] = "Read skipped due to repeated server failures.";
// Each of these texts starts a validation trace line; the mismatch description is appended to it
// directly.
constexpr const char ON_REQUEUE[] = "Requeued read following successful (re)connection.";
constexpr const char ON_EMPTY_REQUEUE[] = "Read of no samples returned unprocessed on requeue.";
constexpr const char ON_LOST[] = "Read lost on the server, returned unprocessed.";
constexpr const char ON_ENDED[] = "Read returned unprocessed: the exchange with the server has ended.";

// Reads shorter than this many model strides cannot be called.
constexpr std::uint64_t MIN_STRIDES_TO_CALL = 20;
// The wire carries read tags in 32 bits.
constexpr std::uint64_t MAX_READ_TAG = std::numeric_limits<std::uint32_t>::max();
// Longer waits for room are cut to this, which keeps the deadline arithmetic in range.
constexpr auto LONGEST_WAIT = std::chrono::hours(24 * 365);

// Counts every mismatch found by every buffer in the process; atomic because
// validate_and_trace_metadata is static and also runs on producer threads before any lock is
// taken.
std::atomic<int> message_count{0};

// Example: 5000 ms gives now + 5 s; the maximum unsigned long is cut to 8760 hours, which is
// 31,536,000,000 ms.
Clock::time_point deadline_after(unsigned long timeout_ms) {
    const auto longest_ms = static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(LONGEST_WAIT).count());
    return Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, longest_ms));
}

using BufferDomain = common::diagnostics::tracing::TraceDomain<ReadBuffer>;

// The per-read line "<prefix><count>" on the high-frequency domain, built only when enabled.
void trace_count(const char* function, const char* prefix, std::size_t count) {
    // prefix and count are captured by value, so the lambda needs nothing from the caller's frame.
    BufferDomain::write_quillet(function, [prefix, count] { return prefix + std::to_string(count); });
}

}  // namespace

// Counts a producer into the waiting section for as long as it lives; leaving, still under
// the lock, counts it out and releases the destructor when it is waiting for the producers.
class ReadBuffer::WaitingProducer {
public:
    // Constructed only with m_queue_mutex held, so the count and the destructor's snapshot of it
    // cannot race.
    WaitingProducer(ReadBuffer& buffer, bool trace) : m_buffer(buffer), m_trace(trace) {
        ++m_buffer.m_num_queue_read_waiting_threads;
    }
    ~WaitingProducer() {
        // Runs before the producer's unique_lock is destroyed, because that lock is declared
        // first, so the count-down also happens under the mutex.
        const auto left = --m_buffer.m_num_queue_read_waiting_threads;
        // The latch exists only after the destructor has started; its count was taken from this
        // same counter, and producers that see m_no_more_data return before counting in, so each
        // count-down matches one counted producer.
        if (m_buffer.m_queue_read_latch) {
            m_buffer.m_queue_read_latch->count_down();
            if (m_trace) {
                BufferDomain::write_quillet("testable_queue_read", [left] {
                    return "counted down latch. m_num_queue_read_waiting_threads: " + std::to_string(left);
                });
            }
        }
    }
    // Non-copyable, so each producer is counted in exactly once and out exactly once.
    WaitingProducer(const WaitingProducer&) = delete;
    WaitingProducer& operator=(const WaitingProducer&) = delete;

private:
    ReadBuffer& m_buffer;
    bool m_trace;
};

ReadBuffer::ReadBuffer() = default;

ReadBuffer::~ReadBuffer() {
    auto scope = create_trace("~ReadBuffer");
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_no_more_data = true;
        scope.message("creating latch for thread count: " + std::to_string(m_num_queue_read_waiting_threads));
        // Setting the flag and sizing the latch in one locked step means no producer can enter or
        // leave between the snapshot and the latch creation; a latch of 0 lets wait() return at
        // once.
        m_queue_read_latch = std::make_unique<common::synchronisation::Latch>(m_num_queue_read_waiting_threads);
    }
    // Wakes the producers blocked in wait_for_room; they see m_no_more_data and leave, each
    // counting the latch down.
    m_input_queue_event.notify_all();
    scope.message("notified m_input_queue_event");
    m_queue_read_latch->wait();
    scope.message("m_queue_read_latch zeroed");
    {
        // The last producer counts down while it still holds the mutex; taking the mutex once more
        // ensures that it has released it before the members are destroyed.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        scope.message("acquired queue mutex");
    }
}

// --- Set-up ------------------------------------------------------------------------------------

void ReadBuffer::set_block_size(unsigned long block_size) {
    write_trace("set_block_size", std::to_string(block_size));
    // Zero is refused because every read is cut into blocks of this many samples.
    if (block_size == 0) {
        throw std::invalid_argument("The block size must be at least one sample.");
    }
    m_block_size = block_size;
}

void ReadBuffer::set_max_input_queue_size(unsigned long max_groups) {
    write_trace("set_max_input_queue_size", std::to_string(max_groups));
    // has_room compares with less-than, so with the default limit of 0 no slot is ever free and
    // queue_read only times out or sends short reads straight out.
    m_max_input_queue_size = max_groups;
}

void ReadBuffer::set_max_read_failures(unsigned long max_failures) {
    write_trace("set_max_read_failures", std::to_string(max_failures));
    // Compared with greater-than: with the default of 10, a read is requeued at its first ten
    // reconnections and given up at the eleventh.
    m_max_read_failures = max_failures;
}

// --- Producers ---------------------------------------------------------------------------------

bool ReadBuffer::queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms) {
    auto scope = create_quillet("queue_read");
    return testable_queue_read(read, timeout_ms, nullptr);
}

bool ReadBuffer::testable_queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms,
                                     common::synchronisation::Flag* wait_guaranteed_flag) {
    auto scope = create_quillet("testable_queue_read");
    // Runs on every exit, exceptions included; on the paths that reach the lock, the flag is
    // counted down both there and here.
    const auto signal_on_exit = gsl::finally([&scope, wait_guaranteed_flag] {
        if (wait_guaranteed_flag != nullptr) {
            scope.message("on exit signalling wait_guaranteed_flag");
            wait_guaranteed_flag->count_down();
        }
    });

    // Both metadata reads come before anything changes, so a missing key throws with `read`
    // untouched.
    const std::uint64_t samples = read.metadata.get<duration>();
    const auto model_stride = interfaces::sam_text::required<unsigned long>(read.metadata, "model_stride");
    if (read.read_tag > MAX_READ_TAG) {
        throw ReadRefused::tag_too_wide(read.read_tag);
    }
    // samples < 20 x stride, without overflow; a read of no samples has nothing to call either.
    if (samples == 0 || samples / MIN_STRIDES_TO_CALL < model_stride) {
        // This takes the lock itself and ignores m_no_more_data, so short reads are accepted even
        // after accepting has stopped.
        put_read_on_output_queue(read);
        return true;
    }

    // Samples are copied outside the lock; the id is checked again once the lock is held.
    const std::string built_with = connection_id_copy();
    // Cutting the samples is the costly step, so it runs with the lock released, using the id as
    // it stood a moment earlier.
    auto messages = make_read_block_messages(read, m_block_size, built_with);

    std::unique_lock<std::mutex> lock(m_queue_mutex);
    scope.message("lock acquired");
    if (wait_guaranteed_flag != nullptr) {
        wait_guaranteed_flag->count_down();
        scope.message("signalled wait_guaranteed_flag");
    }
    // Checked before counting in as a waiting producer, so once the destructor has sized its latch
    // no new producer is added to it.
    if (m_no_more_data) {
        scope.message("exiting before wait (m_no_more_data)");
        return false;
    }
    // A clash is reported at once rather than after the wait; it is checked again below because
    // the wait releases the lock.
    require_tag_free(read.read_tag);
    WaitingProducer waiting(*this, true);
    const char* outcome = nullptr;
    if (!wait_for_room(lock, timeout_ms, outcome)) {
        scope.message(outcome);
        return false;
    }
    // Another producer may have taken the tag while this one waited.
    require_tag_free(read.read_tag);
    // Messages built under an old id are rebuilt here, under the lock, so the queued group always
    // carries the current id.
    if (built_with != m_connection_id) {
        // A reconnection happened meanwhile: the old id would make the server disown the read.
        messages = make_read_block_messages(read, m_block_size, m_connection_id);
    }
    validate_and_trace_metadata(read, ON_QUEUEING);
    // The read is moved into a new holder here; until this line every return path leaves `read` as
    // given.
    queue_read_impl(read, std::move(messages));
    return true;
}

bool ReadBuffer::queue_reads(interfaces::ReadList& reads, unsigned long timeout_ms) {
    auto scope = create_quillet("queue_reads");
    // Everything that could refuse a read is checked before any read leaves the list.
    std::set<std::uint64_t> tags;
    for (const auto& read : reads) {
        // Called only for its exception, so that a read without a duration refuses the whole list
        // before anything is moved.
        read->metadata.get<duration>();
        if (read->read_tag > MAX_READ_TAG) {
            throw ReadRefused::tag_too_wide(read->read_tag);
        }
        // A tag given twice in the list would otherwise pass the held-tags check, since neither
        // copy is held yet.
        if (!tags.insert(read->read_tag).second) {
            throw ReadRefused::tag_repeated(read->read_tag);
        }
    }
    const auto require_tags_free = [this, &tags] {
        for (const auto tag : tags) {
            require_tag_free(tag);
        }
    };
    std::string built_with;
    {
        // Tags already held refuse the list before planning, while `reads` is still exactly as
        // given.
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        require_tags_free();
        built_with = m_connection_id;
    }

    auto plan = plan_read_batches(reads, m_block_size);
    const auto give_back = [&plan, &reads] {
        // Returns every planned read to `reads` in its original place, using the positions the
        // plan recorded.
        put_reads_back(plan.batches, plan.single_reads, reads, plan.positions);
    };
    // Builds one block group per single read and one message per batch, in the same order as
    // plan.single_reads and plan.batches, which the index loops below rely on.
    const auto build = [this, &plan](const std::string& connection_id) {
        std::vector<MessageGroup> single_messages;
        std::vector<ipc_tools::Message> batch_messages;
        for (const auto& read : plan.single_reads) {
            single_messages.push_back(make_read_block_messages(read, m_block_size, connection_id));
        }
        for (const auto& batch : plan.batches) {
            batch_messages.push_back(make_read_batch_message(batch, connection_id));
        }
        return std::make_pair(std::move(single_messages), std::move(batch_messages));
    };

    // Deferred, so the first build runs unlocked and builder exceptions are caught while nothing
    // is held.
    std::unique_lock<std::mutex> lock(m_queue_mutex, std::defer_lock);
    try {
        auto messages = build(built_with);
        lock.lock();
        if (m_no_more_data) {
            give_back();
            return false;
        }
        WaitingProducer waiting(*this, false);
        const char* outcome = nullptr;
        // Only one free slot is needed: all of the list's groups are appended together, so the
        // queue can grow past its limit.
        if (!wait_for_room(lock, timeout_ms, outcome)) {
            give_back();
            return false;
        }
        // A throw here unwinds through the catch below, which gives back every read while the lock
        // is still held.
        require_tags_free();
        if (built_with != m_connection_id) {
            messages = build(m_connection_id);
        }
        for (std::size_t i = 0; i < plan.single_reads.size(); ++i) {
            // Each single read gets the block group built at the same index.
            queue_read_impl(plan.single_reads[i], std::move(messages.first[i]));
        }
        for (std::size_t i = 0; i < plan.batches.size(); ++i) {
            queue_reads_impl(plan.batches[i], std::move(messages.second[i]));
        }
        return true;
    } catch (...) {
        // Nothing was queued: every read goes back to the caller before the error does.
        give_back();
        // The reads are already back in `reads` when the exception reaches the caller.
        throw;
    }
}

void ReadBuffer::get_reads_out(interfaces::ReadList& out) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    if (m_reads_out.empty()) {
        return;
    }
    // A tag is counted out only when its caller collects the read, so the caller cannot reuse it
    // while the finished read is still waiting here.
    for (const auto& read : m_reads_out) {
        validate_and_trace_metadata(*read, ON_COLLECTION);
        m_held_tags.remove(read->read_tag);
    }
    trace_count("get_reads_out", COMPLETED, m_reads_out.size());
    // Splicing keeps the finishing order and leaves m_reads_out empty.
    out.splice(out.end(), m_reads_out);
}

std::size_t ReadBuffer::num_reads_out() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_reads_out.size();
}

bool ReadBuffer::all_reads_processed() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Finished reads and sub-reads still being filled are not counted.
    return m_submitted_reads.empty() && m_queued_reads.empty();
}

// --- Worker ------------------------------------------------------------------------------------

void ReadBuffer::set_connection_id(std::string connection_id) {
    common::diagnostics::tracing::Trace scope(get_trace_context(), "set_connection_id", true);
    scope.message(connection_id);
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Set before anything is requeued, so that the rebuilt messages carry the new id.
        m_connection_id = std::move(connection_id);
        auto queued = fetch_and_empty_input_queue();
        // Starts true; fetch_and_empty_submitted_reads sets it to false when any submitted read
        // exceeds the failure limit.
        bool requeue = true;
        auto submitted = fetch_and_empty_submitted_reads(requeue);
        scope.message("requeuing reads, total: " +
                      std::to_string(queued.size() + (requeue ? submitted.size() : 0)));
        if (requeue) {
            // Submitted reads are requeued before queued ones, so they go to the server first on
            // the new connection.
            requeue_reads(submitted);
        } else {
            for (auto& read : submitted) {
                // On give-up every submitted read goes out, including those still under the limit;
                // their tags stay held until collected.
                put_unprocessed_on_output_queue(std::move(read), ON_SKIP);
                trace_count("set_connection_id", OUTPUT, m_reads_out.size());
            }
        }
        requeue_reads(queued);
    }
    // Reads that had travelled in a batch may now take fewer or more slots.
    m_input_queue_event.notify_all();
}

void ReadBuffer::set_no_more_data() {
    auto scope = create_trace("set_no_more_data");
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Producers already past wait_for_room finish queueing; any still waiting or arriving
        // later return false.
        m_no_more_data = true;
    }
    m_input_queue_event.notify_all();
}

std::size_t ReadBuffer::return_unfinished_reads() {
    auto scope = create_trace("return_unfinished_reads");
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Accepting stops in the same locked step as emptying, so no read can be queued between
        // the two.
        m_no_more_data = true;
        while (!m_submitted_reads.empty()) {
            // leave_submitted drops the read's sub-reads; the read itself keeps its tag held until
            // the caller collects it.
            put_unprocessed_on_output_queue(leave_submitted(m_submitted_reads.begin()), ON_ENDED);
            ++count;
        }
        for (auto& read : fetch_and_empty_input_queue()) {
            put_unprocessed_on_output_queue(std::move(read), ON_ENDED);
            ++count;
        }
        m_read_failure_counts.clear();
        trace_count("return_unfinished_reads", OUTPUT, m_reads_out.size());
    }
    m_input_queue_event.notify_all();
    return count;
}

std::size_t ReadBuffer::num_queued_reads() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_num_queued_reads;
}

std::size_t ReadBuffer::num_submitted_reads() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    return m_submitted_reads.size();
}

std::vector<ipc_tools::Message>& ReadBuffer::next_read_messages() {
    // Producers only append, so the front group stays put once the lock is released.
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Checked under the lock; an empty queue breaks the contract instead of returning a dangling
    // reference.
    TAVIK_EXPECTS(!m_message_queue_in.empty(), "next_read_messages requires a queued read");
    return m_message_queue_in.front();
}

void ReadBuffer::reads_submitted() {
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        TAVIK_EXPECTS(!m_queued_reads.empty(), "reads_submitted requires a queued read");
        // The front read group belongs to the front message group because both queues are always
        // pushed and popped together.
        for (auto& read : m_queued_reads.front()) {
            const auto tag = read->read_tag;
            // Held tags keep every queued tag unique, so a duplicate here would mean a broken
            // invariant, not bad input.
            const bool stored = m_submitted_reads.emplace(tag, std::move(read)).second;
            TAVIK_EXPECTS(stored, "a submitted read's tag is not held twice");
            --m_num_queued_reads;
        }
        m_queued_reads.pop_front();
        m_message_queue_in.pop_front();
        trace_count("reads_submitted", QUEUED, m_num_queued_reads);
        trace_count("reads_submitted", SUBMITTED, m_submitted_reads.size());
    }
    // A slot is now free, which is what waiting producers need.
    m_input_queue_event.notify_all();
}

interfaces::ReadHolder* ReadBuffer::get_submitted_read_holder(unsigned long read_tag) const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    const auto it = m_submitted_reads.find(read_tag);
    // A raw pointer into the map entry; only the worker removes submitted reads, and it is also
    // the caller here.
    return it == m_submitted_reads.end() ? nullptr : it->second.get();
}

interfaces::ReadHolder* ReadBuffer::add_temp_sub_read(interfaces::ReadHolder& sub_read) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    const SubReadKey key(sub_read.read_tag, sub_read.sub_tag);
    TAVIK_EXPECTS(m_submitted_reads.count(key.first) != 0, "a sub-read is added only while its read is submitted");
    auto& slot = m_temp_sub_reads[key];
    // An existing record under the same key is kept and `sub_read` is left unmoved, so repeated
    // decoder output under one key fills one record.
    if (!slot) {
        slot = std::make_unique<interfaces::ReadHolder>(std::move(sub_read));
        // One count per record: a read 7 with two sub-reads holds tag 7 three times, and each
        // record counts out separately.
        m_held_tags.add(key.first);
    }
    return slot.get();
}

void ReadBuffer::read_retrieved(unsigned long read_tag) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    read_retrieved_impl(read_tag);
}

void ReadBuffer::sub_read_retrieved(unsigned long read_tag, unsigned long sub_tag) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    sub_read_retrieved_impl(read_tag, sub_tag);
}

bool ReadBuffer::reads_retrieved(const std::vector<interfaces::ReadHolder*>& reads) {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    std::set<SubReadKey> sub_reads;
    std::set<std::uint64_t> parents;
    // The first pass only checks, so a bad reply returns false before anything has moved.
    for (const auto* read : reads) {
        if (read == nullptr) {
            return false;
        }
        const SubReadKey key(read->read_tag, read->sub_tag);
        const bool known = key.second != 0 ? m_temp_sub_reads.count(key) != 0
                                           : m_submitted_reads.count(key.first) != 0;
        // Set insertion catches a read or sub-read named twice in the same batch.
        const bool first = key.second != 0 ? sub_reads.insert(key).second : parents.insert(key.first).second;
        if (!known || !first) {
            return false;
        }
    }
    // Sub-reads first: a parent takes with it only the sub-reads already waiting for it.
    for (const auto& key : sub_reads) {
        sub_read_retrieved_impl(key.first, key.second);
    }
    for (const auto* read : reads) {
        // Parents go out in the order given; each is followed by the sub-reads moved to waiting in
        // the loop above.
        if (read->sub_tag == 0) {
            read_retrieved_impl(read->read_tag);
        }
    }
    return true;
}

// Unlike the unprocessed path, the reads are destroyed here, so their tags are counted out at once
// instead of on collection.
void ReadBuffer::clear_submitted_reads() {
    auto scope = create_trace("clear_submitted_reads");
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    while (!m_submitted_reads.empty()) {
        const auto tag = m_submitted_reads.begin()->first;
        m_read_failure_counts.erase(tag);
        leave_submitted(m_submitted_reads.begin());
        m_held_tags.remove(tag);
    }
}

std::vector<std::uint64_t> ReadBuffer::return_submitted_reads_unprocessed() {
    auto scope = create_trace("return_submitted_reads_unprocessed");
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    std::vector<std::uint64_t> tags;
    while (!m_submitted_reads.empty()) {
        tags.push_back(m_submitted_reads.begin()->first);
        m_read_failure_counts.erase(tags.back());
        put_unprocessed_on_output_queue(leave_submitted(m_submitted_reads.begin()), ON_LOST);
    }
    return tags;
}

void ReadBuffer::report_state(common::diagnostics::state::StateLogger& logger) const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    logger.log("m_queued_reads (awaiting pushing to server)", static_cast<unsigned long>(m_num_queued_reads));
    logger.log("m_message_queue_in (awaiting sending to server)",
               static_cast<unsigned long>(m_message_queue_in.size()));
    logger.log("m_submitted_reads (pushed to server not yet pulled)",
               static_cast<unsigned long>(m_submitted_reads.size()));
    logger.log("m_reads_out (output queue of reads from server)", static_cast<unsigned long>(m_reads_out.size()));
    logger.log("m_max_input_queue_size", static_cast<unsigned long>(m_max_input_queue_size));
    logger.log("m_block_size ", static_cast<unsigned long>(m_block_size));
    logger.log("m_connection_id ", m_connection_id);
}

ReadBuffer::Contents ReadBuffer::contents() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    Contents contents;
    for (const auto& group : m_queued_reads) {
        contents.queued_groups.emplace_back();
        for (const auto& read : group) {
            contents.queued_groups.back().push_back(read->read_tag);
        }
    }
    contents.message_groups = m_message_queue_in.size();
    contents.num_queued_reads = m_num_queued_reads;
    for (const auto& entry : m_submitted_reads) {
        contents.submitted.push_back(entry.first);
    }
    // Sub-reads being filled are listed first in key order, then the waiting ones by parent and
    // sub tag.
    for (const auto& entry : m_temp_sub_reads) {
        contents.sub_reads.push_back(entry.first);
    }
    for (const auto& parent : m_retrieved_sub_reads) {
        for (const auto& entry : parent.second) {
            contents.sub_reads.emplace_back(parent.first, entry.first);
        }
    }
    for (const auto& read : m_reads_out) {
        contents.reads_out.emplace_back(read->read_tag, read->sub_tag);
    }
    contents.failure_counts = m_read_failure_counts;
    contents.connection_id = m_connection_id;
    return contents;
}

// --- Private, lock held unless said otherwise --------------------------------------------------

void ReadBuffer::queue_read_impl(interfaces::ReadHolder& read, MessageGroup messages) {
    // The message group and the read group are pushed together, which keeps the two queues aligned
    // for next_read_messages and reads_submitted.
    m_message_queue_in.push_back(std::move(messages));
    ReadGroup group;
    group.push_back(std::make_unique<interfaces::ReadHolder>(std::move(read)));
    // The holder is read here because `read` has already been moved from.
    m_held_tags.add(group.back()->read_tag);
    m_queued_reads.push_back(std::move(group));
    ++m_num_queued_reads;
    trace_count("queue_read_impl", QUEUED, m_num_queued_reads);
}

// A whole batch becomes one message and one read group, so it takes a single slot in the input
// queue.
void ReadBuffer::queue_reads_impl(std::vector<interfaces::ReadHolder>& batch, ipc_tools::Message message) {
    MessageGroup messages;
    messages.push_back(std::move(message));
    m_message_queue_in.push_back(std::move(messages));
    ReadGroup group;
    for (auto& read : batch) {
        group.push_back(std::make_unique<interfaces::ReadHolder>(std::move(read)));
        m_held_tags.add(group.back()->read_tag);
    }
    // The count is raised by the number of reads, not groups, so num_queued_reads counts reads.
    m_num_queued_reads += group.size();
    m_queued_reads.push_back(std::move(group));
    trace_count("queue_reads_impl", QUEUED, m_num_queued_reads);
}

void ReadBuffer::put_read_on_output_queue(interfaces::ReadHolder& read) {
    // Done before locking: the check is static and may be costly, and the caller holds no lock.
    validate_and_trace_metadata(read, ON_OUTPUT_DIRECTLY);
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // Checked under the same lock that adds the tag, so two short reads with one tag cannot both
    // pass.
    require_tag_free(read.read_tag);
    m_reads_out.push_back(std::make_unique<interfaces::ReadHolder>(std::move(read)));
    m_held_tags.add(m_reads_out.back()->read_tag);
    trace_count("put_read_on_output_queue", OUTPUT, m_reads_out.size());
}

void ReadBuffer::read_retrieved_impl(std::uint64_t read_tag) {
    const auto entry = m_submitted_reads.find(read_tag);
    if (entry == m_submitted_reads.end()) {
        // Thrown by hand with the same text map::at would give, which is what callers are told to
        // expect.
        throw std::out_of_range("map::at");
    }
    // The finished sub-reads go out after their parent; any still being filled are dropped.
    std::map<std::uint64_t, std::unique_ptr<interfaces::ReadHolder>> finished;
    const auto waiting = m_retrieved_sub_reads.find(read_tag);
    if (waiting != m_retrieved_sub_reads.end()) {
        // Moved aside first, because leave_submitted drops the waiting sub-reads of this read.
        finished.swap(waiting->second);
        m_retrieved_sub_reads.erase(waiting);
    }
    m_reads_out.push_back(leave_submitted(entry));
    validate_and_trace_metadata(*m_reads_out.back(), ON_RETURN);
    // The read is done with reconnections: a later read under its tag starts afresh.
    m_read_failure_counts.erase(read_tag);
    for (auto& sub_read : finished) {
        // These sub-reads keep their tag counts; each one counts out as its parent's tag when it
        // is collected.
        m_reads_out.push_back(std::move(sub_read.second));
    }
    trace_count("read_retrieved_impl", SUBMITTED, m_submitted_reads.size());
    trace_count("read_retrieved_impl", OUTPUT, m_reads_out.size());
}

void ReadBuffer::sub_read_retrieved_impl(std::uint64_t read_tag, std::uint64_t sub_tag) {
    const SubReadKey key(read_tag, sub_tag);
    // at() throws std::out_of_range when add_temp_sub_read stored nothing under the key.
    auto& record = m_temp_sub_reads.at(key);
    validate_and_trace_metadata(*record, "Sub read, with sub_tag: " + std::to_string(sub_tag) +
                                             ", returned from server, placing on output queue.");
    auto& slot = m_retrieved_sub_reads[read_tag][sub_tag];
    if (slot) {
        // The record replacing this one was already counted in by add_temp_sub_read, so the copy
        // it replaces counts out.
        m_held_tags.remove(read_tag);  // the earlier copy is replaced
    }
    slot = std::move(record);
    m_temp_sub_reads.erase(key);
}

void ReadBuffer::requeue_reads(ReadQueue& reads) {
    for (auto& read : reads) {
        // Every read is rebuilt as its own group of blocks, so reads that travelled in a batch
        // take one slot each from now on.
        auto messages = make_read_block_messages(*read, m_block_size, m_connection_id);
        if (messages.empty()) {
            // A read of no samples that travelled in a batch: as blocks it would be an empty
            // group, which nothing could ever send.
            put_unprocessed_on_output_queue(std::move(read), ON_EMPTY_REQUEUE);
            continue;
        }
        validate_and_trace_metadata(*read, ON_REQUEUE);
        // Counted out here and in again inside queue_read_impl, so the net count is unchanged.
        m_held_tags.remove(read->read_tag);  // counted in again by queue_read_impl
        queue_read_impl(*read, std::move(messages));
    }
    // Every pointer has been moved from, so only empty slots are cleared.
    reads.clear();
}

ReadBuffer::ReadQueue ReadBuffer::fetch_and_empty_input_queue() {
    ReadQueue reads;
    // Flattened in queue order, so a requeue keeps the producers' order.
    for (auto& group : m_queued_reads) {
        for (auto& read : group) {
            reads.push_back(std::move(read));
        }
    }
    m_queued_reads.clear();
    // Cleared along with the read groups so that the two queues stay aligned.
    m_message_queue_in.clear();
    m_num_queued_reads = 0;
    return reads;
}

ReadBuffer::ReadQueue ReadBuffer::fetch_and_empty_submitted_reads(bool& requeue) {
    auto scope = create_quillet("fetch_and_empty_submitted_reads");
    ReadQueue reads;
    while (!m_submitted_reads.empty()) {
        // Example with the limit 10: a count reaching 11 sets requeue to false, but the loop keeps
        // going so that every submitted read leaves.
        if (++m_read_failure_counts[m_submitted_reads.begin()->first] > m_max_read_failures) {
            requeue = false;
        }
        reads.push_back(leave_submitted(m_submitted_reads.begin()));
    }
    if (!requeue) {
        // On give-up all counts are cleared, including those of reads that were still under the
        // limit.
        m_read_failure_counts.clear();
    }
    return reads;
}

void ReadBuffer::put_unprocessed_on_output_queue(std::unique_ptr<interfaces::ReadHolder> read,
                                                 std::string_view context) {
    validate_and_trace_metadata(*read, context);
    m_reads_out.push_back(std::move(read));
}

std::unique_ptr<interfaces::ReadHolder> ReadBuffer::leave_submitted(SubmittedReads::iterator entry) {
    // Its sub-reads came from this one call of the read: whatever made the read leave, a later
    // call of it makes its own.
    discard_sub_reads(entry->first);
    // The entry was found under the lock by its caller; the read is moved out before erase
    // destroys the entry.
    std::unique_ptr<interfaces::ReadHolder> read = std::move(entry->second);
    m_submitted_reads.erase(entry);
    return read;
}

void ReadBuffer::discard_sub_reads(std::uint64_t read_tag) {
    // Sub tags are unsigned, so (tag, 0) is the first possible key of this read and the range runs
    // over its sub-reads only.
    const auto first = m_temp_sub_reads.lower_bound(SubReadKey(read_tag, 0));
    auto last = first;
    for (; last != m_temp_sub_reads.end() && last->first.first == read_tag; ++last) {
        // One count out for each record being filled, matching the one count in from
        // add_temp_sub_read.
        m_held_tags.remove(read_tag);
    }
    m_temp_sub_reads.erase(first, last);
    const auto waiting = m_retrieved_sub_reads.find(read_tag);
    if (waiting != m_retrieved_sub_reads.end()) {
        // One count out for each finished sub-read still waiting for this parent.
        for (std::size_t i = 0; i < waiting->second.size(); ++i) {
            m_held_tags.remove(read_tag);
        }
        m_retrieved_sub_reads.erase(waiting);
    }
}

bool ReadBuffer::wait_for_room(std::unique_lock<std::mutex>& lock, unsigned long timeout_ms,
                               const char*& outcome) {
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        if (has_room()) {
            break;
        }
        if (m_no_more_data) {
            outcome = "no more data";
            return false;
        }
        // May return on a notify, a spurious wake-up or the deadline; before the deadline the loop
        // simply checks again.
        m_input_queue_event.wait_until(lock, deadline);
        if (Clock::now() < deadline) {
            continue;
        }
        // At or after the deadline, one last check lets a slot freed at the final moment still be
        // used.
        if (has_room()) {
            break;
        }
        outcome = m_no_more_data ? "no more data" : "timeout";
        return false;
    }
    // Room, but the buffer may have stopped accepting while this producer waited.
    if (m_no_more_data) {
        outcome = "no more data";
        return false;
    }
    return true;
}

void ReadBuffer::require_tag_free(std::uint64_t read_tag) const {
    // A tag counts as held from queueing until collection, including while its sub-reads exist.
    if (m_held_tags.contains(read_tag)) {
        throw ReadRefused::tag_in_use(read_tag);
    }
}

std::string ReadBuffer::connection_id_copy() const {
    std::lock_guard<std::mutex> lock(m_queue_mutex);
    // A copy, so the producer can build messages with it after the lock is released.
    return m_connection_id;
}

void ReadBuffer::validate_and_trace_metadata(const interfaces::ReadHolder& read, std::string_view context) {
    // When the trace domain is inactive, the barcode check and the counter are skipped entirely.
    if (!ValidationDomain::get_quillet_context()->is_active()) {
        return;
    }
    const auto mismatch = barcode_metadata_mismatch(read.metadata);
    if (!mismatch) {
        return;
    }
    // Numbered across all buffers, so that trace lines from several clients can be told apart and
    // ordered.
    const int count = ++message_count;
    const std::string* read_id = interfaces::sam_text::string_if_any(read.metadata, "read_id");
    // Reads without a read_id are still traced, under the text unknown.
    const std::string id = read_id != nullptr ? *read_id : "unknown";
    const std::string text = std::string(context) + *mismatch + " Read ID: " + id + ", Read tag: " +
                             std::to_string(read.read_tag) + ", failed validation count: " + std::to_string(count);
    ValidationDomain::write_quillet("validate_and_trace_metadata", [&text] { return text; });
}

}  // namespace basecall_service
