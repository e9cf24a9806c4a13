#include "common/process/process_origin.h"

#include <atomic>

#include "common/process/fork_handlers.h"

namespace common {

namespace {

// How many forks led from the process that loaded the library to this one. Only the child
// counts a fork: the parent's objects stay its own. Constant-initialised: no guard a fork could
// catch taken.
std::atomic<std::uint64_t> g_forks{0};

std::uint64_t forks_so_far() { return g_forks.load(std::memory_order_relaxed); }

// Takes part in every fork from the library's load on.
const bool g_forks_handled = (detail::register_fork_handlers(), true);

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

bool forked_since_load() { return forks_so_far() != 0; }

namespace detail {

void count_fork_in_child() noexcept { g_forks.fetch_add(1, std::memory_order_relaxed); }

void keep_unfreed(const void* object) {
    auto node = std::make_unique<LeftBehind>(LeftBehind{object, g_left_behind.load(std::memory_order_relaxed)});
    while (!g_left_behind.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                                std::memory_order_relaxed)) {
    }
    node.release();  // reachable from the list head for good
}

}  // namespace detail

}  // namespace common
