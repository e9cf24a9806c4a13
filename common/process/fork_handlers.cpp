// Everything the library does at a fork, in one place and in its order. A process forks for
// reasons of its own (a process pool, a daemon, a subprocess), so this is only what a child
// needs to use the library safely: it never throws, waits for other threads' work no longer
// than the fork gate's bound (and for other forks in progress only while they take), and holds
// with several threads forking at once (each undoes only what it did).
//
// One registration; the C library runs the handlers of a fork on the forking thread, before it
// and after it in each process.

#include "common/process/fork_handlers.h"

#include <pthread.h>

#include "common/process/fork_gate.h"
#include "common/process/fork_held_mutexes.h"
#include "common/logging/record_gate.h"
#include "common/process/process_origin.h"

namespace common {
namespace {

void before_fork() noexcept {
    // The gate first: work that holds the gate may take a held mutex (fork_held_mutexes.h allows
    // it), so a fork that took the mutexes before waiting at the gate could keep that work, and
    // so itself, waiting until the gate's bound. No holder of a held mutex waits at the gate.
    detail::close_gate_for_fork();
    detail::take_held_mutexes();
}

void after_fork_in_parent() noexcept {
    detail::give_back_held_mutexes();
    detail::reopen_gate_in_parent();
}

void after_fork_in_child() noexcept {
    // First: what follows, and every object made from now on, belongs to the child.
    detail::count_fork_in_child();
    detail::give_back_held_mutexes();
    detail::reopen_gate_in_child();
    logging::detail::count_records_in_child();
}

}  // namespace

namespace detail {

void register_fork_handlers() {
    static const int registered = pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    (void)registered;
}

}  // namespace detail
}  // namespace common
