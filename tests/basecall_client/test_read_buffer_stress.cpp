// Many threads at one read buffer: producers blocked on a full queue, a fake worker taking and
// returning reads, reconnections, a time-out and a disconnect. Meant for the ThreadSanitizer
// build as much as for the plain one. At every census each read is in one place only, and in
// the end every read a producer handed over comes out exactly once, intact.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <gsl/gsl>

#include "basecall_client/pass_read_result.h"
#include "basecall_client/read_buffer.h"
#include "read_fixtures.h"

namespace {

using basecall_service::PassReadResult;
using basecall_service::ReadBuffer;
using namespace basecall_test;
using Clock = std::chrono::steady_clock;

// With this block size, a 2500-sample read is cut into several blocks and a 1000-sample read fits
// exactly one block.
constexpr unsigned long BLOCK_SIZE = 1000;
// The paused phase keeps queuing reads until this many groups are queued, so the blocked producers
// that follow find the queue full.
constexpr unsigned long QUEUE_LIMIT = 4;
constexpr unsigned long FAILURE_LIMIT = 3;
constexpr std::size_t PRODUCERS = 4;
// Four producers of 400 reads each give the 1600 distinct tags that the free run must end with in
// the ledger.
constexpr std::size_t READS_PER_PRODUCER = 400;
// Each attempt waits at most 5 ms, so a producer facing a full queue keeps looping and rechecks
// the stop flag between attempts.
constexpr unsigned long SHORT_TIMEOUT_MS = 5;
// Each blocked producer must wait at least this long before it gets queue_full back.
constexpr unsigned long DEADLINE_MS = 50;

// Tags start at 1 and each producer starts 100000 above the previous one, so producer 2's read 7
// is 200008. With 400 reads each, the highest tag is 300400, which stays clear of the 700000,
// 800000 and 900000 ranges used by later phases.
std::uint64_t tag_of(std::size_t producer, std::size_t i) { return 1 + producer * 100000 + i; }

// The read's length follows from its tag: some too short to call, some longer than a block.
std::uint64_t length_of(std::uint64_t tag) {
    // The tag modulo 8 picks the length, so tag 200008 gives 200008 % 8 = 0, which is 60 samples.
    // collect recomputes the length the same way to check each read that comes out.
    const std::uint64_t lengths[] = {60, 400, 700, 900, 1000, 2500, 150, 300};
    return lengths[tag % 8];
}

// The engine's mapping of a refused pass: refused while the client still accepts reads means
// the queue stayed full.
class Gate {
public:
    // Turns queue_read's true or false into a result. A false while the gate is open can only be a
    // wait that ran out, so it maps to queue_full. After disconnect it maps to
    // not_accepting_reads.
    PassReadResult result_of(bool queued) const {
        if (queued) {
            return PassReadResult::success;
        }
        return m_accepting.load() ? PassReadResult::queue_full : PassReadResult::not_accepting_reads;
    }
    // The flag is cleared before the buffer is told there is no more data. A producer woken by
    // set_no_more_data therefore already maps its refusal to not_accepting_reads rather than
    // queue_full.
    void disconnect(ReadBuffer& buffer) {
        m_accepting = false;
        buffer.set_no_more_data();
    }

private:
    // Atomic because producer threads read it while the main thread clears it.
    std::atomic<bool> m_accepting{true};
};

// Every read that left a producer's hands, and every read that came out.
struct Ledger {
    // Guards all three containers. collect and the final checks lock it directly rather than going
    // through fault.
    std::mutex mutex;
    std::set<std::uint64_t> accepted;
    // Maps each (read tag, sub tag) pair to the number of times it came out of get_reads_out. The
    // final checks require every count to be exactly 1.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> out;
    std::vector<std::string> faults;

    // Takes the lock itself, so it must not be called by code that already holds the mutex.
    void fault(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(std::move(text));
    }
};

// The fake worker: pushes the front group (sometimes "not ready"), returns submitted reads
// singly or as batches, sometimes with a sub-read, and reconnects now and then.
class FakeWorker {
public:
    // Only references are kept, so the buffer and ledger must outlive the worker and its thread.
    FakeWorker(ReadBuffer& buffer, Ledger& ledger) : m_buffer(buffer), m_ledger(ledger) {}

    // Set while the worker is paused and touches nothing.
    std::atomic<bool> idle{false};

    // The seed is fixed, but thread timing still varies between runs. A dice value below 3
    // reconnects. A value below 55, when reads are queued, pushes the front group, and values 3 to
    // 9 of those leave the push not ready. Otherwise the worker returns submitted reads if it
    // holds any, or yields.
    void run(const std::atomic<bool>& stop, const std::atomic<bool>& paused) {
        std::mt19937 random(1234);
        int connection = 0;
        // The id is set before any push, because push checks every message against
        // id_of(connection).
        m_buffer.set_connection_id(id_of(connection));
        while (!stop.load()) {
            // paused is copied into idle before any buffer call. Once the main thread sees idle
            // true, the worker only sleeps for as long as paused stays set.
            idle = paused.load();
            if (idle.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const auto dice = random() % 100;
            if (dice < 3) {
                // Groups pushed after this point must carry the new id. The tags submitted under
                // the old id are dropped from the local stack.
                m_buffer.set_connection_id(id_of(++connection));
                m_submitted.clear();  // requeued, or handed out unprocessed
                continue;
            }
            // The queued count is checked first, so next_read_messages is only called when
            // something is queued.
            if (dice < 55 && m_buffer.num_queued_reads() > 0) {
                push(connection, dice < 10);
                continue;
            }
            if (!m_submitted.empty()) {
                retrieve(random);
                continue;
            }
            std::this_thread::yield();
        }
    }

private:
    static std::string id_of(int connection) { return "conn-" + std::to_string(connection); }

    // Checks that every message of the front group carries the current connection id. A not-ready
    // push returns before reads_submitted, so none of its tags are recorded as submitted here.
    void push(int connection, bool not_ready) {
        const auto& messages = m_buffer.next_read_messages();
        // The tags are taken from the group so that each one can be looked up among the submitted
        // reads once reads_submitted has run.
        const auto tags = group_tags(messages);
        for (const auto& message : messages) {
            const auto* id = message.get_message_data()->connection_id();
            if (id == nullptr || id->str() != id_of(connection)) {
                m_ledger.fault("a group carries an old connection id");
            }
        }
        if (not_ready) {
            return;
        }
        m_buffer.reads_submitted();
        for (const auto tag : tags) {
            if (m_buffer.get_submitted_read_holder(tag) == nullptr) {
                m_ledger.fault("a pushed read is not submitted: " + std::to_string(tag));
            }
            m_submitted.push_back(tag);
        }
    }

    void retrieve(std::mt19937& random) {
        // Takes between 1 and min(3, stack size) reads from the back of the stack. For example,
        // with two reads held, random() % 2 + 1 gives 1 or 2.
        const std::size_t count = 1 + random() % std::min<std::size_t>(3, m_submitted.size());
        std::vector<interfaces::ReadHolder*> batch;
        for (std::size_t i = 0; i < count; ++i) {
            const auto tag = m_submitted.back();
            m_submitted.pop_back();
            // If a submitted read cannot be found, it is recorded and the function returns at
            // once. The tags popped so far are lost from the stack and nothing in the batch is
            // retrieved.
            auto* read = m_buffer.get_submitted_read_holder(tag);
            if (read == nullptr) {
                m_ledger.fault("a submitted read vanished: " + std::to_string(tag));
                return;
            }
            // Results are written without the buffer's lock, as the decoder does.
            read->metadata.insert("called", true);
            // Every fifth tag also gets a sub-read with sub tag 1, placed just ahead of its
            // parent. Tag 10, for example, yields (10,1) and then (10,0) in collect's counts.
            if (tag % 5 == 0) {
                interfaces::ReadHolder sub;
                sub.read_tag = tag;
                sub.sub_tag = 1;
                sub.metadata.insert("called", true);
                batch.push_back(m_buffer.add_temp_sub_read(sub));
            }
            batch.push_back(read);
        }
        // Even with count 1 the batch can hold two entries, a sub-read and its parent. Each entry
        // is retrieved on its own, and the sub-read goes through sub_read_retrieved.
        if (count == 1) {
            for (auto* read : batch) {
                read->sub_tag != 0 ? m_buffer.sub_read_retrieved(read->read_tag, read->sub_tag)
                                   : m_buffer.read_retrieved(read->read_tag);
            }
        } else if (!m_buffer.reads_retrieved(batch)) {
            m_ledger.fault("a good batch was refused");
        }
    }

    ReadBuffer& m_buffer;
    Ledger& m_ledger;
    // Holds the tags this worker saw submitted under the current connection, used as a stack:
    // newest at the back.
    std::vector<std::uint64_t> m_submitted;
};

// Takes a census of the buffer: no read may be in two places, and the queues stay in step.
void check_census(const ReadBuffer& buffer, Ledger& ledger) {
    // A single snapshot lets every place be compared at one instant rather than across several
    // buffer calls.
    const auto contents = buffer.contents();
    std::set<std::uint64_t> seen;
    std::size_t queued = 0;
    // If inserting a tag finds it already seen, the read sits in two places in the same snapshot.
    const auto place = [&](std::uint64_t tag, const char* where) {
        if (!seen.insert(tag).second) {
            ledger.fault(std::string("read in two places, one of them ") + where + ": " + std::to_string(tag));
        }
    };
    for (const auto& group : contents.queued_groups) {
        queued += group.size();
        for (const auto tag : group) {
            place(tag, "queued");
        }
    }
    for (const auto tag : contents.submitted) {
        place(tag, "submitted");
    }
    // Only entries whose second value is 0 are placed, since a sub-read carries its parent's tag
    // and would otherwise collide with it.
    for (const auto& read : contents.reads_out) {
        if (read.second == 0) {
            place(read.first, "output");
        }
    }
    // The group sizes must add up to num_queued_reads, and the number of groups must match
    // message_groups.
    if (queued != contents.num_queued_reads || contents.queued_groups.size() != contents.message_groups) {
        ledger.fault("queue counts out of step");
    }
}

void collect(ReadBuffer& buffer, Ledger& ledger) {
    interfaces::ReadList out;
    // The buffer is drained before the ledger lock is taken, so this function never holds both at
    // once.
    buffer.get_reads_out(out);
    std::lock_guard<std::mutex> lock(ledger.mutex);
    for (const auto& read : out) {
        // Every output is counted, sub-reads included, so a pair that comes out twice shows a
        // count of 2 at the end.
        ++ledger.out[{read->read_tag, read->sub_tag}];
        if (read->sub_tag != 0) {
            continue;
        }
        // An intact parent read has a duration equal to length_of(tag), a signal of that same
        // size, and a last sample equal to sample_of(tag, samples - 1). The shortest length is 60,
        // so samples - 1 never wraps.
        const auto samples = read->metadata.get<vorn::data_wrappers::read_data::duration>();
        const auto& signal = read->datasets.at(dataset::raw_data);
        if (samples != length_of(read->read_tag) || signal.get_size() != samples ||
            signal.get_data<std::int16_t>()[samples - 1] != sample_of(read->read_tag, samples - 1)) {
            // Pushes straight onto faults because the mutex is already held. Calling fault here
            // would lock it a second time.
            ledger.faults.push_back("read came out damaged: " + std::to_string(read->read_tag));
        }
    }
}

// One producer's reads, passed one by one or as short lists, retrying while the queue is full.
void produce(std::size_t producer, ReadBuffer& buffer, Gate& gate, Ledger& ledger,
             const std::atomic<bool>& stop) {
    std::size_t i = 0;
    while (i < READS_PER_PRODUCER && !stop.load()) {
        // Because i advances by count, the producer sends three single reads, then one list of
        // three, and so on. At i = 399, 399 / 3 = 133 is odd, so a list is sent, but it holds just
        // min(3, 1) = 1 read.
        const bool as_list = (i / 3) % 2 == 1;
        const std::size_t count = as_list ? std::min<std::size_t>(3, READS_PER_PRODUCER - i) : 1;
        interfaces::ReadList reads;
        for (std::size_t k = 0; k < count; ++k) {
            reads.push_back(make_read_ptr(tag_of(producer, i + k), length_of(tag_of(producer, i + k))));
        }
        PassReadResult result;
        if (as_list) {
            result = gate.result_of(buffer.queue_reads(reads, SHORT_TIMEOUT_MS));
        } else {
            result = gate.result_of(buffer.queue_read(*reads.front(), SHORT_TIMEOUT_MS));
        }
        // Only a successful pass records the tags and moves i forward. On queue_full, the same
        // tags are rebuilt and offered again on the next loop.
        if (result == PassReadResult::success) {
            std::lock_guard<std::mutex> lock(ledger.mutex);
            for (std::size_t k = 0; k < count; ++k) {
                ledger.accepted.insert(tag_of(producer, i + k));
            }
            i += count;
        } else if (result == PassReadResult::not_accepting_reads) {
            return;
        } else if (reads.size() != count || reads.front()->read_tag != tag_of(producer, i)) {
            ledger.fault("a refused read left its producer");
        }
    }
}

TEST(ReadBufferStress, EveryReadInOnePlaceAndOutExactlyOnce) {
    ReadBuffer buffer;
    buffer.set_block_size(BLOCK_SIZE);
    buffer.set_max_input_queue_size(QUEUE_LIMIT);
    buffer.set_max_read_failures(FAILURE_LIMIT);
    Gate gate;
    Ledger ledger;
    std::atomic<bool> stop_worker{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stop_watch{false};
    std::atomic<bool> stop_producers{false};
    // One deadline bounds both the wait for the worker to go idle and the final drain.
    const auto give_up = Clock::now() + generous_wait();

    FakeWorker worker(buffer, ledger);
    std::thread worker_thread([&] { worker.run(stop_worker, paused); });
    // Runs the census and collection every 200 µs, concurrently with all phases.
    std::thread watcher([&] {
        while (!stop_watch.load()) {
            check_census(buffer, ledger);
            collect(buffer, ledger);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // However the test ends, the worker and the watcher stop and are joined.
    const auto join_all = gsl::finally([&] {
        paused = false;
        stop_worker = true;
        stop_watch = true;
        for (auto* thread : {&worker_thread, &watcher}) {
            // The normal path joins both threads explicitly, so this only joins threads left
            // running when an ASSERT ends the test early.
            if (thread->joinable()) {
                thread->join();
            }
        }
    });

    // Free run: producers against the worker, with reconnections along the way.
    std::vector<std::thread> producers;
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] { produce(p, buffer, gate, ledger, stop_producers); });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    {
        std::lock_guard<std::mutex> lock(ledger.mutex);
        EXPECT_EQ(ledger.accepted.size(), PRODUCERS * READS_PER_PRODUCER);
    }

    // The worker stops taking reads; the queue fills up.
    paused = true;
    // The queue is not filled until the worker reports idle, so no push can drain it meanwhile.
    while (!worker.idle.load() && Clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(worker.idle.load());
    // Tags start at 900000 and stop once four groups are queued. A tag refused within 5 ms is
    // simply skipped, while accepted ones must come out like any other read.
    for (std::uint64_t tag = 900000; buffer.contents().queued_groups.size() < QUEUE_LIMIT; ++tag) {
        auto read = make_read(tag, length_of(tag));
        if (buffer.queue_read(read, SHORT_TIMEOUT_MS)) {
            std::lock_guard<std::mutex> lock(ledger.mutex);
            ledger.accepted.insert(tag);
        }
    }

    // Producers blocked on the full queue leave with queue_full at their deadline.
    std::vector<std::thread> blocked;
    // Each thread writes only its own slot, and the slots are read only after every thread has
    // been joined.
    std::vector<PassReadResult> timed_results(PRODUCERS);
    std::vector<Clock::duration> waited(PRODUCERS);
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        blocked.emplace_back([&, p] {
            auto read = make_read(800000 + p, 500);
            const auto start = Clock::now();
            timed_results[p] = gate.result_of(buffer.queue_read(read, DEADLINE_MS));
            waited[p] = Clock::now() - start;
            // queue_read takes the read by reference, so a read refused at the deadline must still
            // hold its own tag.
            if (read.read_tag != 800000 + p) {
                ledger.fault("a read refused at its deadline left its producer");
            }
        });
    }
    for (auto& thread : blocked) {
        thread.join();
    }
    blocked.clear();
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        EXPECT_EQ(timed_results[p], PassReadResult::queue_full);
        // Each producer must have waited the whole 50 ms before it was refused.
        EXPECT_GE(waited[p], std::chrono::milliseconds(DEADLINE_MS));
    }

    // Producers blocked with a long wait leave with not_accepting_reads on disconnect.
    std::vector<std::unique_ptr<common::synchronisation::Flag>> waiting;
    std::vector<PassReadResult> disconnect_results(PRODUCERS);
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        waiting.push_back(std::make_unique<common::synchronisation::Flag>());
    }
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        blocked.emplace_back([&, p] {
            // Even-numbered producers hand their flag to testable_queue_read. Odd-numbered ones
            // count their flag down just before queue_reads. Both wait far longer than the test is
            // meant to last.
            if (p % 2 == 0) {
                auto read = make_read(700000 + p, 500);
                disconnect_results[p] = gate.result_of(
                    buffer.testable_queue_read(read, generous_wait().count(), waiting[p].get()));
            } else {
                auto reads = make_reads(700000 + 10 * p, {100, 100});
                waiting[p]->count_down();
                disconnect_results[p] = gate.result_of(buffer.queue_reads(reads, generous_wait().count()));
                if (reads.size() != 2) {
                    ledger.fault("a list refused on disconnect lost reads");
                }
            }
        });
    }
    for (auto& flag : waiting) {
        flag->wait();
    }
    const auto disconnected_at = Clock::now();
    gate.disconnect(buffer);
    for (auto& thread : blocked) {
        thread.join();
    }
    // Every producer must return within half of generous_wait, which shows it was woken by the
    // disconnect rather than by its own timeout.
    EXPECT_LT(Clock::now() - disconnected_at, generous_wait() / 2);
    for (std::size_t p = 0; p < PRODUCERS; ++p) {
        EXPECT_EQ(disconnect_results[p], PassReadResult::not_accepting_reads) << "producer " << p;
    }

    // The worker drains what is left, reconnecting as before, until every read is out.
    paused = false;
    // Counts the accepted tags that have a (tag, 0) output and stops when all of them do, or when
    // give_up passes.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ledger.mutex);
            std::size_t out = 0;
            for (const auto tag : ledger.accepted) {
                out += ledger.out.count({tag, 0});
            }
            if (out == ledger.accepted.size()) {
                break;
            }
        }
        if (Clock::now() > give_up) {
            ADD_FAILURE() << "reads did not all come out in time";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_worker = true;
    stop_watch = true;
    worker_thread.join();
    watcher.join();
    // A last collect picks up reads that came out after the watcher's final pass.
    collect(buffer, ledger);

    std::lock_guard<std::mutex> lock(ledger.mutex);
    // The streamed message is only evaluated when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(ledger.faults.empty()) << ledger.faults.front();
    // Each output pair must appear once and belong to an accepted read. The next loop checks the
    // other direction: every accepted read came out as (tag, 0).
    for (const auto& entry : ledger.out) {
        EXPECT_EQ(entry.second, 1) << "read " << entry.first.first << ":" << entry.first.second;
        EXPECT_EQ(ledger.accepted.count(entry.first.first), 1u) << "unknown read " << entry.first.first;
    }
    for (const auto tag : ledger.accepted) {
        EXPECT_EQ(ledger.out.count({tag, 0}), 1u) << "read " << tag << " never came out";
    }
    EXPECT_TRUE(buffer.all_reads_processed());
}

}  // namespace
