#include "common/process/fork_gate.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "common/process/fork_handlers.h"

namespace common {
namespace {

// The holds in progress, and whether a fork is in progress or waits. A hold goes in with one
// atomic step while no fork is about; otherwise it queues (below). Every fork sets FORKS_ABOUT
// and reads the holds in the same step, so no hold slips in after a fork has seen none.
constexpr std::uint64_t FORKS_ABOUT = std::uint64_t{1} << 63;
constexpr std::uint64_t HOLDS = FORKS_ABOUT - 1;
std::atomic<std::uint64_t> g_word{0};

// The queue, guarded by g_mutex. Constant-initialised (a log record may come before the library's
// dynamic initialisation), and zero until the first fork. Only brief bookkeeping is done under
// the mutex, so no one waits long for it.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_holds_turn = PTHREAD_COND_INITIALIZER;
// Signalled at every change a waiting fork looks at: the first in line times the holds it waits
// for from when they were let in.
pthread_cond_t g_forks_turn = PTHREAD_COND_INITIALIZER;
struct Queue {
    bool fork_in;                  // a fork in progress (FORKS_ABOUT is set in g_word)
    unsigned long forks_waiting;   // they go in the order of their tickets, one at a time
    unsigned long next_ticket;
    unsigned long serving;         // the ticket of the first fork in line
    unsigned long holds_waiting;   // they go in all at once
    unsigned long hold_turns;      // times the waiting holds went in
    timespec holds_let_in_at;      // the last time
};
Queue g_queue;

// This thread's holds: a fork from within one takes nothing (it would wait for itself).
thread_local unsigned long t_holds = 0;

// Whether this thread's fork closed the gate. Per thread: several threads may fork at once (the
// C library runs their handlers side by side), and each gives back only what it took.
thread_local bool t_gate_closed_here = false;

std::atomic<bool> g_forked_amid_holds{false};

// Takes part in every fork from the library's load on.
const bool g_forks_handled = (detail::register_fork_handlers(), true);

// The real-time clock, which the condition variables time by default and every sanitizer's
// runtime knows the timed wait of.
timespec now() {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Holds off the thread's cancellation while it lives: the gate's waits are no cancellation points.
// fork() is none, and a fork's handlers may not unwind; a hold counts itself before it waits, and
// a cancellation acted on there would leave it counted for good. A cancellation that comes
// meanwhile is acted on at the thread's next cancellation point, where what it holds unwinds.
class NoCancellation {
public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_before); }
    ~NoCancellation() {
        int disabled = 0;
        pthread_setcancelstate(m_before, &disabled);
    }
    NoCancellation(const NoCancellation&) = delete;
    NoCancellation& operator=(const NoCancellation&) = delete;

private:
    int m_before = PTHREAD_CANCEL_ENABLE;
};

class QueueLock {
public:
    QueueLock() { pthread_mutex_lock(&g_mutex); }
    ~QueueLock() { pthread_mutex_unlock(&g_mutex); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
};

bool holds_in_progress() { return (g_word.load() & HOLDS) != 0; }

// Under g_mutex: every waiting hold goes in at once.
void let_holds_in() {
    g_word.fetch_add(g_queue.holds_waiting);
    g_queue.holds_waiting = 0;
    ++g_queue.hold_turns;
    g_queue.holds_let_in_at = now();
    pthread_cond_broadcast(&g_holds_turn);
    pthread_cond_broadcast(&g_forks_turn);
}

// Under g_mutex: the first fork in line goes in.
void let_next_fork_in() {
    g_queue.fork_in = true;
    ++g_queue.serving;
    --g_queue.forks_waiting;
    pthread_cond_broadcast(&g_forks_turn);
}

// Under g_mutex, after a fork or the holds in progress ended, or the first fork in line gave up:
// lets in whose turn it is. What is in progress ends first; then, after a fork, the holds that
// came meanwhile (`holds_next`), and after holds, the next fork. With no fork about, holds go
// straight in again.
void settle(bool holds_next) {
    if (!g_queue.fork_in && g_queue.forks_waiting == 0) {
        if (g_queue.holds_waiting > 0) {
            let_holds_in();
        }
        g_word.fetch_and(HOLDS);
        return;
    }
    if (g_queue.fork_in || holds_in_progress()) {
        return;
    }
    if (g_queue.holds_waiting > 0 && holds_next) {
        let_holds_in();
    } else {
        let_next_fork_in();
    }
}

// One atomic step, while no fork is about.
bool went_straight_in() {
    std::uint64_t word = g_word.load();
    while ((word & FORKS_ABOUT) == 0) {
        if (g_word.compare_exchange_weak(word, word + 1)) {
            return true;
        }
    }
    return false;
}

void enter() {
    if (t_holds++ > 0 || went_straight_in()) {
        return;
    }
    const NoCancellation no_cancellation;
    const QueueLock lock;
    // FORKS_ABOUT changes only under the lock: the forks may have left meanwhile.
    if (went_straight_in()) {
        return;
    }
    ++g_queue.holds_waiting;
    const unsigned long turn = g_queue.hold_turns;
    while (g_queue.hold_turns == turn) {
        pthread_cond_wait(&g_holds_turn, &g_mutex);
    }
}

void leave() {
    if (--t_holds > 0) {
        return;
    }
    const std::uint64_t word = g_word.fetch_sub(1);
    if ((word & FORKS_ABOUT) != 0 && (word & HOLDS) == 1) {
        const QueueLock lock;
        settle(false);
    }
}

// Under g_mutex: waits for the turn of the fork holding `ticket`; false when, first in line, it
// found holds in progress for FORK_WAIT (counted from when they were let in, or from `came` if
// later). Behind other forks it only waits: each goes in, or gives up, within its own bound.
bool wait_for_turn(unsigned long ticket, const timespec& came) {
    ++g_queue.forks_waiting;
    while (g_queue.serving <= ticket) {
        if (g_queue.serving != ticket || g_queue.fork_in || !holds_in_progress()) {
            pthread_cond_wait(&g_forks_turn, &g_mutex);
            continue;
        }
        timespec due = earlier(came, g_queue.holds_let_in_at) ? g_queue.holds_let_in_at : came;
        due.tv_sec += FORK_WAIT.count();
        if (earlier(now(), due)) {
            pthread_cond_timedwait(&g_forks_turn, &g_mutex, &due);
            continue;
        }
        // The next in line takes over; the holds go on, and so does this fork, without the gate.
        ++g_queue.serving;
        --g_queue.forks_waiting;
        pthread_cond_broadcast(&g_forks_turn);
        settle(false);
        return false;
    }
    return true;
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
    const timespec came = now();
    const NoCancellation no_cancellation;
    const QueueLock lock;
    const std::uint64_t word = g_word.fetch_or(FORKS_ABOUT);
    const unsigned long ticket = g_queue.next_ticket++;
    if (!g_queue.fork_in && g_queue.forks_waiting == 0 && g_queue.holds_waiting == 0 && (word & HOLDS) == 0) {
        g_queue.fork_in = true;
        ++g_queue.serving;
        t_gate_closed_here = true;
    } else {
        t_gate_closed_here = wait_for_turn(ticket, came);
    }
}

void reopen_gate_in_parent() noexcept {
    if (t_gate_closed_here) {
        const QueueLock lock;
        g_queue.fork_in = false;
        settle(true);
    }
}

void reopen_gate_in_child() noexcept {
    if (!t_gate_closed_here) {
        g_forked_amid_holds.store(true, std::memory_order_relaxed);
    }
    // Made anew: the other threads' holds, waits and forks stayed in the parent, and one of them
    // may have held the mutex.
    pthread_mutex_init(&g_mutex, nullptr);
    pthread_cond_init(&g_holds_turn, nullptr);
    pthread_cond_init(&g_forks_turn, nullptr);
    g_queue = Queue{};
    g_word.store(t_holds > 0 ? 1 : 0);
}

}  // namespace detail

}  // namespace common
