#pragma once
// Mutexes of process-wide objects that no fork happens under. fork() copies a mutex as it is: one
// that another thread holds at that moment stays taken for ever in the child, whose threads then
// wait on it at their first use. Each mutex handed here is taken before every fork and given back
// after it, in both processes, so that the child gets it free.
//
// Thread-safety: hold_across_forks may be called from any thread, and several threads may fork at
// once (each fork takes the mutexes in turn). A mutex handed here must live as long as the
// process (a static, or a member of an object never destroyed), must be held only briefly (never
// across a wait for another thread, nor a read of a file or pipe), and must not be held while its
// holder takes another one handed here (a fork takes them in turn), nor while it logs or holds
// off forks ("common/process/fork_gate.h", which a fork closes first). It may be taken within a log
// record.

#include <cstddef>
#include <mutex>

namespace common {

/// From now on, every fork takes `mutex` first and gives it back after.
void hold_across_forks(std::mutex& mutex);

namespace detail {
// Their part of a fork (fork_handlers.cpp): before it, on the forking thread, each is taken;
// after it, in the parent and in the child, each is given back. Neither throws; taking waits
// only for the brief holds above.
void take_held_mutexes() noexcept;
void give_back_held_mutexes() noexcept;
// How many mutexes a fork from now on takes. For tests: an object made and destroyed within a
// process must leave this as it found it.
std::size_t held_mutex_count() noexcept;
}  // namespace detail

}  // namespace common
