#pragma once
// The gate every log record passes. Threads may outlive main (clients an application never
// destroys, or threads running while another calls std::exit) and go on logging while exit
// destroys the logging library's own static objects (its thread-specific storage), which a
// record in the making uses. So exit closes the gate first: records started later are dropped,
// and the exit waits, within a bound, for the records already started to reach the sinks.
//
// A record in the making also holds off forks ("common/process/fork_gate.h"): it holds the logging
// library's locks, which would stay taken for ever in the child. A child forked while a record
// could not be waited for drops its own records. The child counts only its own records.
//
// Thread-safety: every function may be called from any thread.

#include <chrono>

#include "common/process/fork_gate.h"

namespace common { namespace logging { namespace detail {

/// Longest an exit waits for the records being written.
constexpr std::chrono::seconds RECORDS_EXIT_WAIT{2};

/// Arranges, once, for the gate to close at exit, before the logging library's static objects
/// are destroyed. Called before any record is opened.
void close_records_at_exit();

/// One record's passage: admitted while the gate is open, and counted until the pass that
/// holds the admission goes. A pass stays on the thread that made it.
class RecordPass {
public:
    RecordPass();
    /// Takes over the admission: `other` holds none afterwards.
    RecordPass(RecordPass&& other) noexcept;
    ~RecordPass();
    RecordPass(const RecordPass&) = delete;
    RecordPass& operator=(const RecordPass&) = delete;
    RecordPass& operator=(RecordPass&&) = delete;

    /// False once exit has closed the gate, or in a child forked amid holds: the record must not
    /// be opened.
    explicit operator bool() const { return m_admitted; }

private:
    common::ForkHold m_fork_hold;
    bool m_admitted;
};

/// The records' part of a fork, in the child (fork_handlers.cpp): only the forking thread's
/// records came along. Never throws nor waits.
void count_records_in_child() noexcept;

}}}  // namespace common::logging::detail
