#include "common/process/fork_gate.h"

#include <pthread.h>

#include <atomic>
#include <ctime>

#include "common/process/fork_handlers.h"

namespace common {
namespace {

// Held shared by every thread in a hold (by its outermost hold only, so that a hold made within
// another never waits behind a fork), and exclusively across a fork. Writers first: a fork is
// not held off by a stream of holds.
pthread_rwlock_t g_gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// This thread's holds: a fork from within one takes nothing (it would wait for itself).
thread_local unsigned long t_holds = 0;

// Whether this thread's fork closed the gate. Per thread: several threads may fork at once (the
// C library runs their handlers side by side), and each gives back only what it took.
thread_local bool t_gate_closed_here = false;

std::atomic<bool> g_forked_amid_holds{false};

// Takes part in every fork from the library's load on.
const bool g_forks_handled = (detail::register_fork_handlers(), true);

void enter() {
    if (t_holds++ == 0) {
        pthread_rwlock_rdlock(&g_gate);
    }
}

void leave() {
    if (--t_holds == 0) {
        pthread_rwlock_unlock(&g_gate);
    }
}

}  // namespace

ForkHold::ForkHold() : m_holds(true) { enter(); }

ForkHold::ForkHold(ForkHold&& other) noexcept : m_holds(other.m_holds) { other.m_holds = false; }

ForkHold::~ForkHold() { end(); }

void ForkHold::end() {
    if (m_holds) {
        m_holds = false;
        leave();
    }
}

bool forked_amid_holds() { return g_forked_amid_holds.load(std::memory_order_relaxed); }

namespace detail {

void close_gate_for_fork() noexcept {
    t_gate_closed_here = false;
    if (t_holds > 0) {
        return;
    }
    // The real-time clock, which every sanitizer's runtime knows the timed lock of.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += FORK_WAIT.count();
    t_gate_closed_here = pthread_rwlock_timedwrlock(&g_gate, &deadline) == 0;
}

void reopen_gate_in_parent() noexcept {
    if (t_gate_closed_here) {
        pthread_rwlock_unlock(&g_gate);
    }
}

void reopen_gate_in_child() noexcept {
    if (!t_gate_closed_here) {
        g_forked_amid_holds.store(true, std::memory_order_relaxed);
    }
    // Made anew rather than unlocked: the lock knows its writer by its thread id, which is the
    // parent's, and may count the shares of other threads, which never end here.
    pthread_rwlockattr_t writers_first;
    pthread_rwlockattr_init(&writers_first);
    pthread_rwlockattr_setkind_np(&writers_first, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&g_gate, &writers_first);
    pthread_rwlockattr_destroy(&writers_first);
    if (t_holds > 0) {
        pthread_rwlock_rdlock(&g_gate);
    }
}

}  // namespace detail

}  // namespace common
