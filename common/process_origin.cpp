#include "common/process_origin.h"

#include <pthread.h>

#include <atomic>

namespace common {

namespace {

// How many forks led from the process that loaded the library to this one. Only the child
// counts a fork: the parent's objects stay its own.
std::atomic<std::uint64_t> g_forks{0};

void count_fork_in_child() {
    // Runs in the child before fork() returns there: only async-signal-safe work.
    g_forks.fetch_add(1, std::memory_order_relaxed);
}

// Registered as the library is loaded, before any thread of it runs: a function-local static
// would have a guard of its own that a fork could catch taken.
const int g_fork_counted = pthread_atfork(nullptr, nullptr, &count_fork_in_child);

std::uint64_t forks_so_far() { return g_forks.load(std::memory_order_relaxed); }

/// One object left behind; a list that only grows, so pushing needs no lock (a lock held at a
/// fork would stay held in the child).
struct LeftBehind {
    const void* object;
    const LeftBehind* next;
};

std::atomic<const LeftBehind*> g_left_behind{nullptr};

}  // namespace

ProcessOrigin::ProcessOrigin() : m_forks(forks_so_far()) {}

bool ProcessOrigin::is_this_process() const { return m_forks == forks_so_far(); }

namespace detail {

void keep_unfreed(const void* object) {
    auto node = std::make_unique<LeftBehind>(LeftBehind{object, g_left_behind.load(std::memory_order_relaxed)});
    while (!g_left_behind.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
    node.release();  // reachable from the list head for good
}

}  // namespace detail

}  // namespace common
