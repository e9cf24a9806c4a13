// Record of every request the stand-in server received, in arrival order.
//
// Tests read it to check what a client sent, in which order and with which
// pauses (load polls, heartbeats, the wait before the end-of-data message).
// Thread-safe: the server thread appends while test threads read and wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace standin_server {

using Clock = std::chrono::steady_clock;

struct LoggedRequest {
    Clock::time_point time;      // when the request arrived
    std::string kind;            // request kind name, e.g. "LOAD_CONFIG"; "UNREADABLE" for a frame that is no message
    std::string connection_id;   // envelope connection id (empty when absent)
    uint32_t value = 0;          // simple request value; for a batch, the number of reads
    std::string text;            // simple request text
    uint32_t read_tag = 0;       // read blocks: the block's read tag; batches: the first read's
    uint32_t block_index = 0;    // read blocks: the block's index
    std::string reply;           // kind of the reply sent ("" when withheld)
};

class RequestLog {
public:
    void append(LoggedRequest entry);

    // Copy of every entry so far.
    std::vector<LoggedRequest> entries() const;
    // Copy of the entries of one kind, in arrival order.
    std::vector<LoggedRequest> entries_of(const std::string& kind) const;
    std::size_t count(const std::string& kind) const;
    void clear();

    // Blocks until `predicate` holds over the entries, or `timeout` passes.
    // Returns whether it held.
    bool wait_until(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                    std::chrono::milliseconds timeout) const;
    // Blocks until at least `n` requests of `kind` arrived, or `timeout` passes.
    bool wait_for_count(const std::string& kind, std::size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<LoggedRequest> m_entries;
};

}  // namespace standin_server
