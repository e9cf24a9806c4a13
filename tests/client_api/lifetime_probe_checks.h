#pragma once
// How the client lifetime probe records what it checks: one line on standard output per phase
// and per check, written straight to the file descriptor (a check may run while the process
// exits, on any thread, and a killed probe still shows how far it came), and a record of a
// client's handler calls that outlives the client.
//
// Thread-safety: every function may be called from any thread, also while the process exits.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace client_lifetime {

/// Writes `line` and a line end to standard output at once.
void say(const std::string& line);

/// The time since `start`, as "<n> ms".
std::string ms_since(std::chrono::steady_clock::time_point start);

/// Says "check: <what>: ok" or "check: <what>: FAILED" and remembers a failure.
void check(bool holds, const std::string& what);

/// Says "give up: <why>" and ends the process at once with `code`: the probe cannot go on, and
/// no exit handler nor destructor may hang or mask that.
[[noreturn]] void give_up(int code, const std::string& why);

/// Whether any check failed so far.
bool any_check_failed();

/// Calls `predicate` until it holds or `wait` passes (then once more); whether it held.
bool poll_until(std::chrono::milliseconds wait, const std::function<bool()>& predicate);

/// Waits up to `wait` until no connection thread is left but those of `baseline`, and checks
/// that it came to that.
void check_threads_end(const std::map<std::string, std::string>& baseline, std::chrono::milliseconds wait,
                       const std::string& what);

/// Waits up to `wait` until the connection threads started since `baseline` are one notifier for
/// each of `clients` clients and one worker for each of `connected` connected ones, and checks
/// that it came to that: every connection let go has ended.
void check_connections_left(const std::map<std::string, std::string>& baseline, int clients, int connected,
                            std::chrono::milliseconds wait, const std::string& what);

/// A client's handler calls. Meant for static storage: its members are constant-initialised
/// and need no destruction, so that it outlives the client and every object at exit.
struct HandlerLog {
    std::atomic<int> started{0};               // calls begun
    std::atomic<int> running{0};               // calls in progress
    std::atomic<bool> overlapped{false};       // two calls ran at once
    std::atomic<bool> ended{false};            // the client's destruction has returned
    std::atomic<int> started_after_end{0};     // calls begun after that

    /// Checks, when a destruction that waits for the handler calls in progress has just
    /// returned, that none is in progress; then counts every later call as one too many.
    void waiting_destruction_returned(const std::string& client);
    /// The same when the destruction ran in one of the handler's own calls, which still runs.
    void destruction_returned_in_handler();
    /// Checks that no two calls ran at once and that no call began after the destruction
    /// returned.
    void check_calls(const std::string& client) const;
};

/// One handler call, recorded in its log for its lifetime.
class HandlerCall {
public:
    explicit HandlerCall(HandlerLog& log);
    ~HandlerCall();
    HandlerCall(const HandlerCall&) = delete;
    HandlerCall& operator=(const HandlerCall&) = delete;

private:
    HandlerLog& m_log;
};

}  // namespace client_lifetime
