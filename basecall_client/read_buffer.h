#pragma once
// ReadBuffer: every read one engine client has taken from its callers and not yet handed back.
// Callers queue reads, which are cut at once into ready-made message groups (the block messages
// of one read, or one batch message of short reads) and wait in a bounded input queue; callers
// block while it is full. The worker pushes the front group to the server and marks its reads
// submitted; when the server returns a read, the decoder fills the submitted record and the
// buffer moves it, followed by the sub-reads the server split off it, to the output list that
// callers collect from. After every successful (re)connection the buffer takes the new
// connection id and requeues everything queued or submitted, giving up on reads caught in too
// many reconnections. Reads too short to call never go to the server.
//
// Thread-safety: every public method may be called from any thread; one mutex guards all the
// queues. Callers' threads queue, collect and ask the counts; the worker thread makes every
// other call (only the worker removes queued, submitted and temporary sub-reads, which is what
// keeps the references and pointers it is given valid). The three set-up setters are called
// once, before any other use. The engine client shares the buffer by shared pointer, so a
// caller inside an operation keeps it alive.
//
// Every read held is in exactly one place (a queued read group, the submitted reads, the
// sub-reads being filled or waiting for their parent, or the output list), owned there, and no
// two reads the callers passed share a read tag while both are held. A sub-read lives no longer
// than its read's stay among the submitted reads: every way out of them passes one function,
// which drops the sub-reads not yet out.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basecall_client/held_read_tags.h"
#include "common/state/state_provider.h"
#include "common/synchronisation.h"
#include "common/tracing/trace_domain.h"
#include "interfaces/read_holder.h"
#include "interfaces/read_list.h"
#include "ipc_tools/message.h"

namespace basecall_service {

class ReadBuffer : private common::diagnostics::tracing::TraceDomain<ReadBuffer>,
                   public common::diagnostics::state::StateProvider {
public:
    // Names the trace domain of the classification-metadata checks ("quillet::" followed by
    // this type's name).
    struct MetadataValidationTrace {};

    // A copy of where every read is, taken under the lock in one go: for checks and diagnostics.
    struct Contents {
        std::vector<std::vector<std::uint64_t>> queued_groups;  // read tags per read group, in queue order
        std::size_t message_groups = 0;
        std::size_t num_queued_reads = 0;  // the buffer's own count of queued reads
        std::vector<std::uint64_t> submitted;  // ascending
        std::vector<std::pair<std::uint64_t, std::uint64_t>> sub_reads;  // (read tag, sub tag): filling or waiting
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_out;  // (read tag, sub tag), in order
        std::map<std::uint64_t, std::uint32_t> failure_counts;
        std::string connection_id;
    };

    // Accepting reads; input queue limit 0, block size 256,000 samples, failure limit 10, no
    // connection id.
    ReadBuffer();
    // Stops accepting reads, wakes every producer still waiting for room and waits until they
    // have left, then destroys every read still held.
    ~ReadBuffer() override;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // --- Set-up: once, right after construction, before any other use -------------------------
    // The most samples per block and per batch. Throws std::invalid_argument for 0.
    void set_block_size(unsigned long block_size);
    // The input queue limit, in message groups (a batch is one group).
    void set_max_input_queue_size(unsigned long max_groups);
    // A read found submitted at more reconnections than this is given up on.
    void set_max_read_failures(unsigned long max_failures);

    // --- Producers ----------------------------------------------------------------------------
    // Queues one read, waiting up to `timeout_ms` for room in the input queue. A read shorter
    // than 20 model strides (or of no samples) goes straight to the output list instead, at any
    // time, without waiting. True: the buffer has taken the read (moved out of `read`). False:
    // the queue stayed full until the time-out, or the buffer no longer accepts reads; `read` is
    // unchanged.
    // REQUIRES: "duration" and "model_stride" as uint64 (else std::out_of_range naming the
    // key), and what the block builders need (their exceptions). Throws ReadRefused for a read
    // tag above 2^32 - 1 or one already held. On every exception `read` is unchanged.
    bool queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms);
    // queue_read, counting `wait_guaranteed_flag` (may be null) down once the call holds the
    // lock, and in any case when it returns: a test knows from it that the call has gone past
    // the point where it could miss a wake-up.
    bool testable_queue_read(interfaces::ReadHolder& read, unsigned long timeout_ms,
                             common::synchronisation::Flag* wait_guaranteed_flag);
    // Queues a list, packing short reads into batches (read_batching.h); one free slot in the
    // input queue takes the whole list, which may so grow past its limit. No model-stride rule.
    // True: every read is taken and `reads` is empty. False (time-out or no longer accepting):
    // none is taken and `reads` holds them all in their order. Throws as queue_read (also
    // ReadRefused for a tag given twice in the list), with `reads` as given.
    bool queue_reads(interfaces::ReadList& reads, unsigned long timeout_ms);
    // Moves every finished read to the end of `out`, in the order they finished.
    void get_reads_out(interfaces::ReadList& out);
    std::size_t num_reads_out() const;
    // No read queued and none submitted (finished reads and sub-reads do not count).
    bool all_reads_processed() const;

    // --- Worker -------------------------------------------------------------------------------
    // Adopts the id of a new connection and requeues, each read as its own group of blocks
    // carrying the new id: first the submitted reads by ascending tag, each with its failure
    // count raised, then the queued reads in their order. When a submitted read has now failed
    // more than the failure limit, every submitted read goes to the output list unprocessed
    // instead and all failure counts are cleared.
    void set_connection_id(std::string connection_id);
    // Stops accepting reads for good and wakes every waiting producer (they return false).
    void set_no_more_data();
    // The exchange has ended for good: stops accepting reads as set_no_more_data() does and, in
    // the same step, hands every read still submitted (by ascending tag) or queued (in order)
    // to the output list unprocessed, so that no read taken is kept from its caller. Failure
    // counts are cleared. Answers how many reads were handed back.
    std::size_t return_unfinished_reads();
    std::size_t num_queued_reads() const;
    std::size_t num_submitted_reads() const;
    // The front message group, left in place. REQUIRES: num_queued_reads() > 0 (a contract).
    // The reference stays valid until reads_submitted() or set_connection_id().
    std::vector<ipc_tools::Message>& next_read_messages();
    // The server accepted the front group: its reads become submitted and a slot frees up.
    // REQUIRES: num_queued_reads() > 0 (a contract).
    void reads_submitted();
    // The submitted read under the tag, or null. Valid while the read stays submitted.
    interfaces::ReadHolder* get_submitted_read_holder(unsigned long read_tag) const;
    // Takes a sub-read the decoder is about to fill, under its (read tag, sub tag), and returns
    // the record stored there (an earlier one under the same key is kept, the new one dropped).
    // Valid until sub_read_retrieved() of that key or until its read leaves the submitted reads,
    // which drops every sub-read of the read not yet out. REQUIRES: the read is submitted.
    interfaces::ReadHolder* add_temp_sub_read(interfaces::ReadHolder& sub_read);
    // The submitted read is complete: it goes to the output list, followed by its finished
    // sub-reads (any still being filled are dropped).
    // Throws std::out_of_range "map::at" when no read under the tag is submitted.
    void read_retrieved(unsigned long read_tag);
    // The sub-read is complete: it waits for its parent. Throws std::out_of_range "map::at"
    // when add_temp_sub_read() stored nothing under the key.
    void sub_read_retrieved(unsigned long read_tag, unsigned long sub_tag);
    // The records of a completed batch, under one lock: sub-reads first (so that their parents
    // take them along), then parent reads in the order given. False, with nothing changed, when the batch names a read twice, names
    // a read that is not submitted or a sub-read that is not being filled (a bad reply).
    bool reads_retrieved(const std::vector<interfaces::ReadHolder*>& reads);
    // The server lost the submitted reads: they are destroyed, with their sub-reads.
    void clear_submitted_reads();
    // The server lost the submitted reads: they go to the output list unprocessed (their
    // sub-reads dropped) and their failure counts are cleared. Answers their read tags.
    std::vector<std::uint64_t> return_submitted_reads_unprocessed();

    // Seven entries: queued reads, message groups, submitted reads, finished reads, queue limit,
    // block size, connection id.
    void report_state(common::diagnostics::state::StateLogger& logger) const override;

    Contents contents() const;

private:
    using ReadGroup = std::vector<std::unique_ptr<interfaces::ReadHolder>>;
    using MessageGroup = std::vector<ipc_tools::Message>;
    using ReadQueue = std::deque<std::unique_ptr<interfaces::ReadHolder>>;
    using SubReadKey = std::pair<std::uint64_t, std::uint64_t>;
    using SubmittedReads = std::map<std::uint64_t, std::unique_ptr<interfaces::ReadHolder>>;

    // Counts a producer in and out of the waiting section (lock held), releasing the destructor.
    class WaitingProducer;

    void queue_read_impl(interfaces::ReadHolder& read, MessageGroup messages);
    void queue_reads_impl(std::vector<interfaces::ReadHolder>& batch, ipc_tools::Message message);
    // A read too short to call: straight to the output list (takes the lock).
    void put_read_on_output_queue(interfaces::ReadHolder& read);
    void read_retrieved_impl(std::uint64_t read_tag);
    void sub_read_retrieved_impl(std::uint64_t read_tag, std::uint64_t sub_tag);
    void requeue_reads(ReadQueue& reads);
    ReadQueue fetch_and_empty_input_queue();
    ReadQueue fetch_and_empty_submitted_reads(bool& requeue);
    // Hands a read out unprocessed, with the trace context that says why.
    void put_unprocessed_on_output_queue(std::unique_ptr<interfaces::ReadHolder> read, std::string_view context);
    // The one way out of the submitted reads (retrieved, requeued, skipped, lost): the entry is
    // erased and the read's sub-reads, filling or finished, are dropped with their tag counts
    // (the caller moves finished ones on first, when they go out with it). Answers the read.
    std::unique_ptr<interfaces::ReadHolder> leave_submitted(SubmittedReads::iterator entry);
    void discard_sub_reads(std::uint64_t read_tag);
    // Waits for room until the deadline: true with room, false when the time passed or the
    // buffer stopped accepting (then `outcome` says which).
    bool wait_for_room(std::unique_lock<std::mutex>& lock, unsigned long timeout_ms, const char*& outcome);
    bool has_room() const { return m_queued_reads.size() < m_max_input_queue_size; }
    void require_tag_free(std::uint64_t read_tag) const;
    std::string connection_id_copy() const;

    static void validate_and_trace_metadata(const interfaces::ReadHolder& read, std::string_view context);

    mutable std::mutex m_queue_mutex;
    std::condition_variable_any m_input_queue_event;
    std::deque<ReadGroup> m_queued_reads;
    SubmittedReads m_submitted_reads;
    std::map<std::uint64_t, std::uint32_t> m_read_failure_counts;
    std::map<SubReadKey, std::unique_ptr<interfaces::ReadHolder>> m_temp_sub_reads;
    // A list, so that producers appending leave the front group the worker is sending in place.
    std::list<MessageGroup> m_message_queue_in;
    interfaces::ReadList m_reads_out;
    std::uint64_t m_num_queued_reads = 0;
    std::uint64_t m_max_input_queue_size = 0;
    std::uint64_t m_block_size = 256000;
    std::uint64_t m_max_read_failures = 10;
    std::string m_connection_id;
    bool m_no_more_data = false;
    // Finished sub-reads by parent tag, then sub tag, waiting for their parent.
    std::map<std::uint64_t, std::map<std::uint64_t, std::unique_ptr<interfaces::ReadHolder>>> m_retrieved_sub_reads;
    std::uint64_t m_num_queue_read_waiting_threads = 0;
    std::unique_ptr<common::synchronisation::Latch> m_queue_read_latch;
    HeldReadTags m_held_tags;
};

}  // namespace basecall_service
