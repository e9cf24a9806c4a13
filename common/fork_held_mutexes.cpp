#include "common/fork_held_mutexes.h"

#include <pthread.h>

#include <atomic>
#include <memory>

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

void take_all() {
    t_taken = g_held.load(std::memory_order_acquire);
    for (const Held* held = t_taken; held != nullptr; held = held->next) {
        held->mutex->lock();
    }
}

void give_all_back() {
    for (const Held* held = t_taken; held != nullptr; held = held->next) {
        held->mutex->unlock();
    }
}

// Registered as the library loads, before any mutex is handed here.
const int g_forks_handled = pthread_atfork(&take_all, &give_all_back, &give_all_back);

}  // namespace

void hold_across_forks(std::mutex& mutex) {
    auto node = std::make_unique<Held>(Held{&mutex, g_held.load(std::memory_order_relaxed)});
    while (!g_held.compare_exchange_weak(node->next, node.get(), std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    node.release();  // reachable from the list head for good
}

}  // namespace common
