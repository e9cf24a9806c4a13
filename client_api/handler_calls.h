#pragma once
// HandlerCalls: the state-change handler calls of one exported client, across all its
// connections. Every connection's notifier runs its calls through the one object of its client,
// which
// - runs them one at a time, so a handler that reconnects sees the new connection's first change
//   only after it has returned;
// - drops the calls of a connection the client has let go, and every call once the client is
//   closing, deciding under its lock: a call that waited for the one in progress is dropped too;
// - knows which thread runs a call, so that the client can tell its own handler (which it must
//   not wait for) from any other thread (which must wait for it);
// - tells whether the calling thread runs a handler call of any client: such a thread never waits
//   for another client's calls (they may be waiting for its own), except to destroy that client;
// - lets the client's destruction wait for the call in progress.
//
// Thread-safety: every member may be called from any thread, also from within a call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tavik {

class HandlerCalls {
public:
    /// Runs `call` as a call of connection `connection` once no other call runs, unless by then
    /// that connection has been let go or the calls closed.
    void run(std::uint64_t connection, const std::function<void()>& call);

    /// Calls of every connection numbered below `connection` that have not started never will.
    void let_go_before(std::uint64_t connection);

    /// Returns once no call runs, unless the calling thread runs one (it would wait for itself).
    /// A call may start right after.
    void wait_idle();

    /// No call starts from now on. Returns once the call in progress, if any, has returned, unless
    /// the calling thread runs it.
    void close();

    /// True while the calling thread runs one of these calls.
    bool runs_on_this_thread() const;

    /// True while the calling thread runs a call of any client's HandlerCalls.
    static bool any_runs_on_this_thread();

private:
    std::mutex m_mutex;  // held for each call: one at a time
    std::atomic<std::thread::id> m_caller{};
    std::atomic<std::uint64_t> m_first_kept{0};
    std::atomic<bool> m_closed{false};
};

}  // namespace tavik
