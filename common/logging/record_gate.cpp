#include "common/logging/record_gate.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <boost/log/core/core.hpp>
#include <boost/log/detail/thread_id.hpp>
#include <boost/log/sources/severity_feature.hpp>

namespace common { namespace logging { namespace detail {
namespace {

// Sequentially consistent, both: a record either sees the gate closed, or is counted before
// the closing exit looks at the count.
std::atomic<bool> g_closed{false};
std::atomic<unsigned long> g_records_in_flight{0};
// This thread's share of them: an exit called while building a record does not wait for it.
thread_local unsigned long t_records_here = 0;

// Held shared by every thread building records (by its outermost record only, so that a record
// made while building another never waits behind a fork), and exclusively across a fork. Writers
// first: a fork is not held off by a stream of records.
pthread_rwlock_t g_fork_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
// Whether the forking thread got the lock (it gives up after the bound, and a thread that forks
// while building a record of its own takes nothing).
bool g_fork_lock_held = false;

void hold_records_for_fork() {
    g_fork_lock_held = false;
    if (t_records_here > 0) {
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(RECORDS_EXIT_WAIT).count();
    g_fork_lock_held = pthread_rwlock_timedwrlock(&g_fork_lock, &deadline) == 0;
}

void release_records_after_fork_in_parent() {
    if (g_fork_lock_held) {
        pthread_rwlock_unlock(&g_fork_lock);
    }
}

void release_records_after_fork_in_child() {
    // The records the other threads were making did not come along.
    g_records_in_flight.store(t_records_here);
    // Made anew rather than unlocked: the lock knows its writer by its thread id, which is the
    // parent's, and holds the other threads' shares, which never end here.
    pthread_rwlockattr_t writers_first;
    pthread_rwlockattr_init(&writers_first);
    pthread_rwlockattr_setkind_np(&writers_first, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&g_fork_lock, &writers_first);
    pthread_rwlockattr_destroy(&writers_first);
    if (t_records_here > 0) {
        pthread_rwlock_rdlock(&g_fork_lock);
    }
}

// Registered as the library loads, before any record can be made.
const int g_fork_handled = pthread_atfork(&hold_records_for_fork, &release_records_after_fork_in_parent,
                                          &release_records_after_fork_in_child);

void enter_record() {
    if (t_records_here == 0) {
        pthread_rwlock_rdlock(&g_fork_lock);
    }
}

void leave_record() {
    if (t_records_here == 0) {
        pthread_rwlock_unlock(&g_fork_lock);
    }
}

void close_gate() {
    g_closed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + RECORDS_EXIT_WAIT;
    while (g_records_in_flight.load() > t_records_here && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void close_records_at_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // The logging library makes its static objects on first use and destroys them in the
        // reverse order at exit: made now, before the handler is registered, they are
        // destroyed only after it has closed the gate.
        boost::log::core::get();
        boost::log::sources::aux::get_severity_level();
        boost::log::aux::this_thread::get_id();
        std::atexit(close_gate);
    });
}

RecordPass::RecordPass() {
    enter_record();
    g_records_in_flight.fetch_add(1);
    m_admitted = !g_closed.load();
    if (m_admitted) {
        ++t_records_here;
    } else {
        g_records_in_flight.fetch_sub(1);
        leave_record();
    }
}

RecordPass::RecordPass(RecordPass&& other) noexcept : m_admitted(other.m_admitted) {
    other.m_admitted = false;
}

RecordPass::~RecordPass() {
    if (m_admitted) {
        --t_records_here;
        g_records_in_flight.fetch_sub(1);
        leave_record();
    }
}

}}}  // namespace common::logging::detail
