#pragma once
// The gate forks wait at. fork() copies the process as it stands, but only the forking thread:
// work another thread was doing is frozen half done in the child, with the locks it held taken
// for ever there. So brief work whose locks a child needs holds the gate (ForkHold) while it
// runs: a log record (the logging library's locks), a change to the logging set-up, a messaging
// context's set-up (its crypto library's lock). A fork closes the gate first: it waits for the
// holds in progress to end, and holds started meanwhile wait for the fork.
//
// Holds pass together, forks one at a time in the order they came, never one kind with the
// other, and they take turns: after each fork the holds that came meanwhile go, all at once, and
// after the holds in progress the next fork. So a hold waits for one fork at most (the one in
// progress when it came, or the first in line, after the holds in progress), a fork for the
// holds in progress and the forks ahead of it (each with the holds that came during it), and
// neither kind keeps the other out for long. Forks of one process pass the kernel and the C
// library's own locks one at a time anyway: the gate costs them nothing by that.
//
// A fork waits at most FORK_WAIT for holds in progress, counted from when they went in, or from
// when the fork came if later; time spent behind other forks does not count, so forks never push
// each other past the bound. Past it the fork goes on, and the child it makes (and every process
// forked from that child) is marked forked_amid_holds(): the work caught there may have left
// locks taken, so the child must not start such work (it drops its log records). A fork made
// inside a hold (by a stream a log record is written to, say) cannot wait for it: its child is
// marked too.
//
// What runs at a fork is in fork_handlers.cpp.
//
// Thread-safety: every function may be called from any thread, and several threads may fork at
// once. A hold stays on the thread that made it; holds nest (only the outermost one waits). The
// gate's waits are no cancellation points (fork is none): a thread cancelled (deferred) while it
// waits there acts on the cancellation at its next cancellation point after the gate.

#include <chrono>

namespace common {

/// Longest a fork waits for the holds in progress.
constexpr std::chrono::seconds FORK_WAIT{2};

/// Holds forks off while it lives, within FORK_WAIT. Movable (on the same thread only): the
/// moved-from hold holds nothing.
class ForkHold {
public:
    ForkHold();
    ForkHold(ForkHold&& other) noexcept;
    ~ForkHold();
    ForkHold(const ForkHold&) = delete;
    ForkHold& operator=(const ForkHold&) = delete;
    ForkHold& operator=(ForkHold&&) = delete;

    /// Lets forks through now rather than at destruction.
    void end();

private:
    bool m_holds;
};

/// True in a process forked while a hold could not be waited for (FORK_WAIT passed, or the
/// forking thread held one itself), or forked from such a process.
bool forked_amid_holds();

namespace detail {
// The gate's part of a fork (fork_handlers.cpp): before it, on the forking thread; after it, in
// the parent and in the child. None throws; only the first waits: for holds in progress at most
// FORK_WAIT, and behind the forks ahead of it only as long as those take.
void close_gate_for_fork() noexcept;
void reopen_gate_in_parent() noexcept;
void reopen_gate_in_child() noexcept;
}  // namespace detail

}  // namespace common
