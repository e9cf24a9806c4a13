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
pthread_cond_t g_holds_let_in = PTHREAD_COND_INITIALIZER;
// Also signalled when holds are let in, so that waiting forks time them from then.
pthread_cond_t g_forks_let_in = PTHREAD_COND_INITIALIZER;
struct Queue {
    unsigned long forks_in;       // forks in progress (their holds, FORKS_ABOUT, are in g_word)
    unsigned long forks_waiting;
    unsigned long holds_waiting;
    unsigned long fork_turns;     // times the waiting forks were let in
    unsigned long hold_turns;     // times the waiting holds were let in
    timespec holds_let_in_at;     // the last time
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
    pthread_cond_broadcast(&g_holds_let_in);
    pthread_cond_broadcast(&g_forks_let_in);
}

// Under g_mutex: every waiting fork goes in at once.
void let_forks_in() {
    g_queue.forks_in += g_queue.forks_waiting;
    g_queue.forks_waiting = 0;
    ++g_queue.fork_turns;
    pthread_cond_broadcast(&g_forks_let_in);
}

// Under g_mutex, after holds or forks ended or a fork gave up: lets in whose turn it is. The kind
// in progress finishes first; then the other kind's waiters go in, all at once (`forks_next`:
// forks, when both wait). With no fork about, holds go straight in again.
void settle(bool forks_next) {
    if (g_queue.forks_in == 0 && g_queue.forks_waiting == 0) {
        if (g_queue.holds_waiting > 0) {
            let_holds_in();
        }
        g_word.fetch_and(HOLDS);
        return;
    }
    if (g_queue.forks_in > 0 || holds_in_progress()) {
        return;
    }
    if (g_queue.holds_waiting > 0 && !forks_next) {
        let_holds_in();
    } else {
        let_forks_in();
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
    const QueueLock lock;
    // FORKS_ABOUT changes only under the lock: the forks may have left meanwhile.
    if (went_straight_in()) {
        return;
    }
    ++g_queue.holds_waiting;
    const unsigned long turn = g_queue.hold_turns;
    while (g_queue.hold_turns == turn) {
        pthread_cond_wait(&g_holds_let_in, &g_mutex);
    }
}

void leave() {
    if (--t_holds > 0) {
        return;
    }
    const std::uint64_t word = g_word.fetch_sub(1);
    if ((word & FORKS_ABOUT) != 0 && (word & HOLDS) == 1) {
        const QueueLock lock;
        settle(true);
    }
}

// Under g_mutex: waits for the forks' turn; false when holds in progress outlasted FORK_WAIT
// (counted from when they were let in, or from `came` if later).
bool wait_for_turn(const timespec& came) {
    ++g_queue.forks_waiting;
    const unsigned long turn = g_queue.fork_turns;
    for (;;) {
        if (g_queue.fork_turns != turn) {
            return true;
        }
        timespec due = earlier(came, g_queue.holds_let_in_at) ? g_queue.holds_let_in_at : came;
        due.tv_sec += FORK_WAIT.count();
        if (!holds_in_progress()) {
            // Queued behind holds that wait for the forks in progress: those forks end by themselves,
            // and letting the holds in wakes this one.
            pthread_cond_wait(&g_forks_let_in, &g_mutex);
        } else if (earlier(now(), due)) {
            pthread_cond_timedwait(&g_forks_let_in, &g_mutex, &due);
        } else {
            --g_queue.forks_waiting;
            settle(false);
            return false;
        }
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
    const timespec came = now();
    const QueueLock lock;
    const std::uint64_t word = g_word.fetch_or(FORKS_ABOUT);
    if ((word & HOLDS) == 0 && g_queue.holds_waiting == 0) {
        ++g_queue.forks_in;  // along with the forks in progress, if any
        t_gate_closed_here = true;
    } else {
        t_gate_closed_here = wait_for_turn(came);
    }
}

void reopen_gate_in_parent() noexcept {
    if (t_gate_closed_here) {
        const QueueLock lock;
        --g_queue.forks_in;
        settle(false);
    }
}

void reopen_gate_in_child() noexcept {
    if (!t_gate_closed_here) {
        g_forked_amid_holds.store(true, std::memory_order_relaxed);
    }
    // Made anew: the other threads' holds, waits and forks stayed in the parent, and one of them
    // may have held the mutex.
    pthread_mutex_init(&g_mutex, nullptr);
    pthread_cond_init(&g_holds_let_in, nullptr);
    pthread_cond_init(&g_forks_let_in, nullptr);
    g_queue = Queue{};
    g_word.store(t_holds > 0 ? 1 : 0);
}

}  // namespace detail

}  // namespace common
