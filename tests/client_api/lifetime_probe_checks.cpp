/*
 * Implements the probe's reporting and waiting helpers. say writes each line to standard output
 * with one write call. check reports through say and counts failures in a process-wide atomic that
 * any_check_failed reads. give_up reports and ends the process without running exit handlers.
 * poll_until retries a predicate until a deadline, and both thread checks use it to compare the
 * connection threads against a baseline. A HandlerCall marks one call in a HandlerLog for as long
 * as it lives, and the log's destruction hooks set ended so that later calls are counted.
 */
#include "tests/client_api/lifetime_probe_checks.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/client_api/connection_threads.h"

namespace client_lifetime {

namespace {

// Trivially destructible: checks still count while the process exits.
std::atomic<int> g_failures{0};

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        // The separator goes only between names: {"a", "b"} gives "a, b", and an empty list gives
        // an empty string.
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

void say(const std::string& line) {
    const std::string text = line + "\n";
    // One write per line, so that lines of several threads do not mix.
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    // The result of write is cast away: a line that fails to be written is not retried.
    static_cast<void>(written);
}

std::string ms_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + " ms";
}

void check(bool holds, const std::string& what) {
    say("check: " + what + (holds ? ": ok" : ": FAILED"));
    if (!holds) {
        ++g_failures;
    }
}

void give_up(int code, const std::string& why) {
    say("give up: " + why);
    // std::_Exit ends the process at once, running neither atexit handlers nor static destructors,
    // so a stuck client thread or destructor cannot delay the exit.
    std::_Exit(code);
}

bool any_check_failed() { return g_failures.load() != 0; }

bool poll_until(std::chrono::milliseconds wait, const std::function<bool()>& predicate) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The clock is read before the predicate runs, so the predicate gets one last call once
        // the deadline has passed. With a wait of 0 it runs exactly once.
        const bool last_chance = std::chrono::steady_clock::now() >= deadline;
        if (predicate()) {
            return true;
        }
        if (last_chance) {
            return false;
        }
        // Polls every 5 ms; a slow predicate stretches the total wait beyond `wait`.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void check_threads_end(const std::map<std::string, std::string>& baseline, std::chrono::milliseconds wait,
                       const std::string& what) {
    std::vector<std::string> left;
    poll_until(wait, [&] {
        // `left` keeps the last list seen, so on a timeout the check names the threads still
        // running.
        left = client_test::connection_threads_since(baseline);
        return left.empty();
    });
    check(left.empty(), what + (left.empty() ? std::string() : " (left: " + joined(left) + ")"));
}

void check_connections_left(const std::map<std::string, std::string>& baseline, int clients, int connected,
                            std::chrono::milliseconds wait, const std::string& what) {
    int notifiers = 0;
    int workers = 0;
    poll_until(wait, [&] {
        notifiers = 0;
        workers = 0;
        for (const std::string& thread : client_test::connection_threads_since(baseline)) {
            // Threads are counted by exact name; other threads started since the baseline count
            // toward neither total.
            notifiers += thread == "conn_state_ntfy" ? 1 : 0;
            workers += thread == "client_worker" ? 1 : 0;
        }
        return notifiers == clients && workers == connected;
    });
    check(notifiers == clients && workers == connected,
          what + ": " + std::to_string(notifiers) + " notifiers for " + std::to_string(clients) + " clients, " +
                  std::to_string(workers) + " workers for " + std::to_string(connected) + " connected");
}

void HandlerLog::waiting_destruction_returned(const std::string& client) {
    // `running` is read at the moment the destruction returned; any call still in progress counts
    // as a failure.
    check(running.load() == 0, "no handler call of " + client + " in progress when its destruction returned");
    // Set after the check, so every HandlerCall constructed from now on increments
    // started_after_end.
    ended = true;
}

// There is no check of `running` here, because the handler call that destroyed the client is
// itself still running.
void HandlerLog::destruction_returned_in_handler() { ended = true; }

void HandlerLog::check_calls(const std::string& client) const {
    check(!overlapped, "no two handler calls of " + client + " ran at once");
    check(started_after_end.load() == 0, "no handler call of " + client + " began after its destruction returned (" +
                                                 std::to_string(started_after_end.load()) + " did)");
}

HandlerCall::HandlerCall(HandlerLog& log) : m_log(log) {
    // fetch_add returns the previous count, so any nonzero value means another call on the same
    // log was in progress.
    if (m_log.running.fetch_add(1) != 0) {
        m_log.overlapped = true;
    }
    ++m_log.started;
    if (m_log.ended) {
        ++m_log.started_after_end;
    }
}

// Only `running` goes down; started and started_after_end keep their totals.
HandlerCall::~HandlerCall() { --m_log.running; }

}  // namespace client_lifetime
