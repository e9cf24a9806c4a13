#include "common/process/fork_held_mutexes.h"

#include <pthread.h>

#include <atomic>
#include <memory>

#include "common/process/fork_handlers.h"

namespace common {

namespace {

/// One mutex held across forks; a list that only grows, so that walking it needs no lock.
struct Held {
    std::mutex* mutex;
    const Held* next;
};

std::atomic<const Held*> g_held{nullptr};
// The part of the list the forking thread took: a mutex added meanwhile is neither taken nor given
// back by that fork.
thread_local const Held* t_taken = nullptr;

// Takes part in every fork from the library's load on.
const bool g_forks_handled = (detail::register_fork_handlers(), true);

}  // namespace

void hold_across_forks(std::mutex& mutex) {
    auto node = std::make_unique<Held>(Held{&mutex, g_held.load(std::memory_order_relaxed)});
    while (!g_held.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    node.release();  // reachable from the list head for good
}

namespace detail {

// Through the C interface: it reports a failure as a code, where std::mutex would throw out of
// the fork.
void take_held_mutexes() noexcept {
    t_taken = g_held.load(std::memory_order_acquire);
    for (const Held* held = t_taken; held != nullptr; held = held->next) {
        pthread_mutex_lock(held->mutex->native_handle());
    }
}

void give_back_held_mutexes() noexcept {
    for (const Held* held = t_taken; held != nullptr; held = held->next) {
        pthread_mutex_unlock(held->mutex->native_handle());
    }
}

std::size_t held_mutex_count() noexcept {
    std::size_t count = 0;
    for (const Held* held = g_held.load(std::memory_order_acquire); held != nullptr; held = held->next) {
        ++count;
    }
    return count;
}

}  // namespace detail

}  // namespace common
