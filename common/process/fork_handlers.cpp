// Everything the library does at a fork, in one place and in its order. A process forks for
// reasons of its own (a process pool, a daemon, a subprocess), so this is only what a child
// needs to use the library safely: it never throws, waits for other threads' work no longer
// than the fork gate's bound (and for other forks in progress only while they take), and holds
// with several threads forking at once (each undoes only what it did).
//
// One registration, for the whole process; the C library runs the handlers of a fork on the
// forking thread, before it and after it in each process.

#include "common/process/fork_handlers.h"

#include "common/logging/record_gate.h"
#include "common/process/fork_gate.h"
#include "common/process/fork_held_mutexes.h"
#include "common/process/process_origin.h"

// The C library's registration behind pthread_atfork, which passes the registering object's
// handle; a null handle belongs to no object.
extern "C" int __register_atfork(void (*prepare)(), void (*parent)(), void (*child)(), void* object);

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
    // For the whole process, rather than through pthread_atfork, which ties them to the shared
    // object that registers them: the C library drops such handlers as that object's destructors
    // run at exit, while other threads may still fork, and a child forked then would run none of
    // them (it would find the gate closed for good by another thread's fork, and take the parent's
    // objects for its own). The library is never unloaded (linked with -z nodelete), so they stay
    // valid for the process's life.
    static const int registered =
            __register_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child, nullptr);
    (void)registered;
}

}  // namespace detail
}  // namespace common
