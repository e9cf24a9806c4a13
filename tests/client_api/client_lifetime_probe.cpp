// client_lifetime_probe: plays one cell of the client lifetime table (client_lifetime_cells.h) in
// a process of its own, so that how the process ends is part of what the cell shows.
//
//   client_lifetime_probe END ACTIVITY SERVER [SECOND_SERVER]
//
// The client under test connects to SERVER, the test's stand-in, which the test slows, makes
// leave a heartbeat unanswered or stops, as the activity needs. The cell whose client is
// destroyed from another client's handler connects that second client to SECOND_SERVER, so that
// the second client keeps its server whatever happens to the first one's. Every phase and check
// is said on standard output; the exit code is 0 (or the handler's std::exit code) when every
// check held, and one of the probe's own failure codes (client_lifetime_cells.h) otherwise.
//
// Where each end lands in each activity:
// - From main (another_thread, main_returns_*): once the activity has come to its point: after a
//   moment of idleness; while the slow handler call sleeps (it then asks its client, during the
//   destruction); while the handler is inside its reconnect's connect (the worker's start pause
//   keeps it there); once connection attempts have begun against the gone server (the handler
//   reconnects after every error, so the window running out during a destruction meets its
//   connect); right after the reads are passed.
// - From its own handler (own_handler, exit_in_handler): in the handler's call for the change to
//   connected, once main has idled or passed the reads; in the slow call, after it asked its
//   client; right after the reconnect's connect returns, in the same call (the new connection ends
//   with the client while the old one is still queued for the release thread, which waits for this
//   very call); in the call for the first change of the connection attempts.
// - From the second client's handler: its call for its change to connected holds on until the
//   activity has come to its point (as from main), then destroys the client: while the client's
//   slow call sleeps, while its handler is inside connect, while its attempts time out.
// With std::exit the client is a local of main, which waits meanwhile: exit destroys the static
// objects under a live client whose notifier is the exiting thread.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/connection_threads.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/thread_names.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::Activity;
using client_lifetime::check;
using client_lifetime::check_threads_end;
using client_lifetime::End;
using client_lifetime::give_up;
using client_lifetime::HandlerCall;
using client_lifetime::HandlerLog;
using client_lifetime::poll_until;
using client_lifetime::say;
using client_test::is_into_error;
using tavik::ConnectionStatus;
using tavik::Result;
using tavik::TavikClient;
using Clock = std::chrono::steady_clock;
using Threads = std::map<std::string, std::string>;

std::chrono::milliseconds scaled_ms(int ms) { return tavik::test::scaled(std::chrono::milliseconds(ms)); }

// Every wait is bounded, and stretched with the test time scale.
/// How long the slow handler call of the handler_call activity sleeps before it asks its client.
std::chrono::milliseconds slow_call() { return scaled_ms(300); }
/// How long every connection's worker pauses at its start: a connect takes at least this long.
std::chrono::milliseconds worker_start_pause() { return scaled_ms(300); }
/// The limit of one step of the cell: the activity coming to its point, a handler's end.
std::chrono::milliseconds step_wait() { return scaled_ms(20000); }
/// How long the threads of a connection that destruction joined may still be listed.
std::chrono::milliseconds join_grace() { return scaled_ms(100); }
/// How long a destruction in a handler may take and still count as returning at once: well under
/// the reconnect window below.
std::chrono::milliseconds prompt() { return scaled_ms(1000); }
/// The reconnect window of the server_gone activity, in seconds (2, stretched).
std::uint32_t reconnect_window_s() {
    return static_cast<std::uint32_t>(std::ceil(static_cast<double>(scaled_ms(2000).count()) / 1000.0));
}
/// How long connections let go to the release thread may take to end: a reconnect window, and
/// then some.
std::chrono::milliseconds release_wait() {
    return scaled_ms(10000) + std::chrono::seconds(reconnect_window_s());
}
/// How long the idle activity lasts before the end.
constexpr std::chrono::milliseconds IDLE{200};
constexpr int READS = 8;
constexpr std::uint64_t SAMPLES = 4000;
constexpr std::uint32_t PASS_WAIT_MS = 10000;

// The cell, fixed by the arguments before any thread starts.
End g_end = End::another_thread;
Activity g_activity = Activity::idle;

/// What main and the handlers tell each other. Static storage, constant-initialised, never
/// destroyed: handlers may run while the process exits.
struct Signals {
    std::atomic<bool> connected_seen{false};   // the handler saw its first change to connected
    std::atomic<bool> reconnected{false};      // the handler has begun its reconnect
    std::atomic<bool> moment{false};           // the activity has come to where the end lands
    std::atomic<Clock::rep> moment_at{0};      // when, on the steady clock
    std::atomic<bool> go{false};               // main: a handler may end the client now
    std::atomic<bool> destroying{false};       // a destruction that waits has begun
    std::atomic<bool> ended_in_handler{false};  // a handler has destroyed the client
    std::atomic<int> connects_not_refused{0};  // the handler's connects during that destruction that
                                               // did not answer failed
    std::atomic<bool> second_waiting{false};   // the second client's handler waits for the go
    std::atomic<bool> answered{false};         // the handler asked its client after a wait:
    std::atomic<int> status_answer{-1};        //   get_status()'s answer
    std::atomic<bool> message_empty{false};    //   whether get_error_message() answered empty
};
Signals g_cell;
HandlerLog g_log;         // the client under test's handler calls
HandlerLog g_second_log;  // the second client's

/// Checks due at the end of the process, when main returned with the client in a local or a
/// global holder: they run after the client's destruction, which a DestructionMark reports.
/// Defined before every client holder, so destroyed after them.
struct ExitChecks {
    Threads baseline;  // the process's threads before the client was made
    bool armed = false;
    ~ExitChecks();
};
ExitChecks g_exit_checks;

bool lets_go_of_a_connection() { return g_activity == Activity::handler_reconnecting; }

void mark_moment() {
    g_cell.moment_at = Clock::now().time_since_epoch().count();
    g_cell.moment = true;
}

std::chrono::milliseconds since_moment() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 Clock::time_point(Clock::duration(g_cell.moment_at)));
}

/// The checks due once a destruction that waits for the client's handler calls has returned.
void after_waiting_destruction() {
    g_log.waiting_destruction_returned("the client");
    if (g_activity == Activity::handler_call) {
        const int status = g_cell.status_answer;
        check(g_cell.answered && status == static_cast<int>(ConnectionStatus::disconnected) && g_cell.message_empty,
              "the slow handler call, asking its client during the destruction, was answered as by a client "
              "without a connection (status " + std::to_string(status) + ")");
    }
    if (g_activity == Activity::server_gone) {
        // The attempts began at the moment, and time out until the window has run out (a request
        // time-out's slack: the window's clock starts a little before the handler hears of it).
        const auto waited = since_moment();
        check(waited >= std::chrono::seconds(reconnect_window_s()) - scaled_ms(500),
              "the destruction waited for the connection attempts to run out of their window (returned " +
                      std::to_string(waited.count()) + " ms after they began)");
        check(g_cell.connects_not_refused == 0, "every connect of the handler during the destruction answered failed");
    }
}

/// Destroys the client from a thread that is not one of its handler's (main, or the second
/// client's handler), and does the checks due once that destruction has returned.
void destroy_waiting(std::unique_ptr<TavikClient>& holder) {
    g_cell.destroying = true;
    const auto start = Clock::now();
    holder.reset();
    say("phase: the client's destruction returned after " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) + " ms");
    after_waiting_destruction();
}

/// The checks due once every thread of the destroyed client should have ended.
void after_threads_end(const Threads& baseline) {
    check_threads_end(baseline, lets_go_of_a_connection() ? release_wait() : join_grace(),
                      lets_go_of_a_connection()
                              ? "every connection thread of the client ended (those let go on the release thread)"
                              : "every connection thread of the client was joined by its destruction");
    g_log.check_calls("the client");
}

ExitChecks::~ExitChecks() {
    if (!armed) {
        return;
    }
    after_threads_end(baseline);
    if (client_lifetime::any_check_failed()) {
        std::_Exit(client_lifetime::CHECK_FAILED);
    }
}

/// Placed just before a client's holder, so that it is destroyed right after the client: then
/// does the checks due after a waiting destruction.
struct DestructionMark {
    bool armed = false;
    ~DestructionMark() {
        if (armed) {
            say("phase: the client's destruction returned");
            after_waiting_destruction();
        }
    }
};
DestructionMark g_global_mark;
std::unique_ptr<TavikClient> g_global_client;
// The client main returns without destroying: held from here, so that the leak checker counts
// it reachable rather than lost.
TavikClient* g_leaked_client = nullptr;

void wait_step(const std::atomic<bool>& flag, const std::string& what) {
    if (!poll_until(step_wait(), [&] { return flag.load(); })) {
        give_up(client_lifetime::CHECK_FAILED, "timed out waiting for " + what);
    }
}

/// The thread-start callback of the handler_reconnecting activity.
void pause_worker_start() { std::this_thread::sleep_for(worker_start_pause()); }

bool ends_in_handler() { return g_end == End::own_handler || g_end == End::exit_in_handler; }

bool is_first_connected(ConnectionStatus previous, ConnectionStatus status) {
    return previous != ConnectionStatus::connected && status == ConnectionStatus::connected &&
           !g_cell.connected_seen.exchange(true);
}

/// The handler asks its client what a caller would, after a wait (the end may have come meanwhile).
void ask(const TavikClient& self) {
    g_cell.status_answer = static_cast<int>(self.get_status());
    g_cell.message_empty = self.get_error_message().empty();
    g_cell.answered = true;
}

/// The end of the rows that end the client in its own handler.
void end_in_handler(std::unique_ptr<TavikClient>& holder) {
    if (g_end == End::exit_in_handler) {
        say("phase: std::exit in the handler");
        std::exit(client_lifetime::EXIT_CODE_IN_HANDLER);
    }
    say("phase: the handler destroys its client");
    const auto start = Clock::now();
    holder.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    g_log.destruction_returned_in_handler();
    check(took < prompt(), "destruction from its own handler returned at once (" + std::to_string(took.count()) +
                                   " ms)");
    g_cell.ended_in_handler = true;
}

/// The client under test's handler: plays the activity, and ends the client where the row says
/// the handler does.
void on_change(TavikClient& self, std::unique_ptr<TavikClient>* holder, ConnectionStatus previous,
               ConnectionStatus status) {
    switch (g_activity) {
    case Activity::idle:
    case Activity::reads_in_flight:
        // The call for the change to connected holds on until main has set the activity up.
        if (ends_in_handler() && is_first_connected(previous, status)) {
            wait_step(g_cell.go, "main's go");
            end_in_handler(*holder);
        }
        return;
    case Activity::handler_call:
        if (is_first_connected(previous, status)) {
            mark_moment();
            std::this_thread::sleep_for(slow_call());
            ask(self);
            if (ends_in_handler()) {
                end_in_handler(*holder);
            }
        }
        return;
    case Activity::handler_reconnecting:
        // Ended here, the end comes right after the reconnect's connect returns: the new
        // connection is the one destroyed (or exited with), the old one is still on its way out.
        if (is_into_error(previous, status) && !g_cell.reconnected.exchange(true)) {
            self.disconnect();
            mark_moment();
            const Result result = self.connect();
            say("handler: the reconnect's connect answered " + tavik::to_string(result));
            ask(self);
            if (ends_in_handler()) {
                end_in_handler(*holder);
            }
        }
        return;
    case Activity::server_gone:
        // Connection attempts began: the server stopped answering.
        if (previous == ConnectionStatus::connected && status != ConnectionStatus::error &&
            status != ConnectionStatus::disconnected && !g_cell.moment) {
            mark_moment();
            if (ends_in_handler()) {
                end_in_handler(*holder);
            }
        } else if (is_into_error(previous, status) && !ends_in_handler()) {
            // The harsh handler: it reconnects after every error, also once the window has run
            // out during a destruction (its connect must then answer failed).
            const bool during_destruction = g_cell.destroying;
            self.disconnect();
            const Result result = self.connect();
            say("handler: the reconnect's connect answered " + tavik::to_string(result));
            if (during_destruction && result != Result::failed) {
                ++g_cell.connects_not_refused;
            }
        }
        return;
    }
}

vorn::data_wrappers::Metadata params_for(Activity activity) {
    switch (activity) {
    case Activity::handler_reconnecting:
        return client_test::quick_error_params();
    case Activity::server_gone: {
        vorn::data_wrappers::Metadata params = client_test::quick_error_params();
        params.insert("reconnect_timeout", reconnect_window_s());
        return params;
    }
    default:
        return client_test::test_params();
    }
}

/// Makes the client under test, connected, with its handler; `holder` is where a handler destroys
/// it through (none for the leaked client).
void connect_client(TavikClient& client, std::unique_ptr<TavikClient>* holder) {
    if (client.set_params(params_for(g_activity)) != Result::success ||
        (g_activity == Activity::handler_reconnecting &&
         client.set_callback_function(&pause_worker_start) != Result::success) ||
        client.set_state_change_handler([self = &client, holder](ConnectionStatus previous, ConnectionStatus status,
                                                                 std::string) {
            const HandlerCall call(g_log);
            on_change(*self, holder, previous, status);
        }) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "the client refused its set-up");
    }
    const Result connected = client.connect();
    if (connected != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "connect answered " + tavik::to_string(connected) + ": " +
                                                       client.get_error_message());
    }
    say("phase: connected");
}

/// The second client of the another_clients_handler row: connected, its handler's call for the
/// change to connected waiting for main's go, then destroying the client under test.
std::unique_ptr<TavikClient> connect_second_client(const std::string& server, std::unique_ptr<TavikClient>& victim) {
    auto second = std::make_unique<TavikClient>(server, client_test::CONFIG, "", false);
    if (second->set_params(client_test::test_params()) != Result::success ||
        second->set_state_change_handler([&victim](ConnectionStatus previous, ConnectionStatus status, std::string) {
            const HandlerCall call(g_second_log);
            if (status != ConnectionStatus::connected || previous == ConnectionStatus::connected ||
                g_cell.second_waiting.exchange(true)) {
                return;
            }
            wait_step(g_cell.go, "main's go");
            say("phase: the second client's handler destroys the client");
            destroy_waiting(victim);
            g_cell.ended_in_handler = true;
        }) != Result::success ||
        second->connect() != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "the second client could not connect");
    }
    // Its threads have all started once its handler runs: they are part of the baseline.
    wait_step(g_cell.second_waiting, "the second client's handler");
    return second;
}

/// Brings the activity to the point where the end lands.
void run_activity(TavikClient& client) {
    switch (g_activity) {
    case Activity::idle:
        std::this_thread::sleep_for(IDLE);
        break;
    case Activity::reads_in_flight:
        for (std::uint64_t tag = 1; tag <= READS; ++tag) {
            tavik::Read read = client_test::make_read(tag, SAMPLES);
            const tavik::PassReadResult passed = client.pass_read(read, PASS_WAIT_MS);
            if (passed != tavik::PassReadResult::success) {
                give_up(client_lifetime::SETUP_FAILED, "pass_read answered " + tavik::to_string(passed));
            }
        }
        say("phase: " + std::to_string(READS) + " reads passed, " + std::to_string(client.num_completed_reads()) +
            " back so far");
        break;
    default:
        wait_step(g_cell.moment, std::string("the activity to come to its point"));
        break;
    }
    say("phase: the activity runs; ending: " + std::string(client_lifetime::name_of(g_end)));
}

}  // namespace

int main(int argc, char** argv) {
    const auto end = argc > 2 ? client_lifetime::end_named(argv[1]) : std::nullopt;
    const auto activity = argc > 2 ? client_lifetime::activity_named(argv[2]) : std::nullopt;
    if (!end || !activity || argc < (client_lifetime::has_second_client(*end) ? 5 : 4)) {
        say("usage: client_lifetime_probe END ACTIVITY SERVER [SECOND_SERVER]");
        return client_lifetime::SETUP_FAILED;
    }
    g_end = *end;
    g_activity = *activity;
    say(std::string("cell: ") + argv[1] + " while " + argv[2]);
    const Threads at_start = tavik::test::thread_names();

    // Destroyed in the reverse order: the client under test, its mark, the second client.
    std::unique_ptr<TavikClient> second;
    DestructionMark local_mark;
    std::unique_ptr<TavikClient> local_client;
    std::unique_ptr<TavikClient>* holder = &local_client;
    if (client_lifetime::has_second_client(g_end)) {
        second = connect_second_client(argv[4], local_client);
    }
    const Threads baseline = tavik::test::thread_names();

    auto made = std::make_unique<TavikClient>(argv[3], client_test::CONFIG, "", false);
    if (g_end == End::main_returns_global) {
        g_global_client = std::move(made);
        holder = &g_global_client;
    } else if (g_end == End::main_returns_leaked) {
        g_leaked_client = made.release();
        holder = nullptr;
    } else {
        local_client = std::move(made);
    }
    TavikClient& client = holder != nullptr ? **holder : *g_leaked_client;
    connect_client(client, holder);
    run_activity(client);

    switch (g_end) {
    case End::another_thread:
        destroy_waiting(local_client);
        after_threads_end(baseline);
        break;
    case End::own_handler:
        g_cell.go = true;
        wait_step(g_cell.ended_in_handler, "the handler to destroy its client");
        // Every connection of the client was let go in the handler: they end on the release thread.
        check_threads_end(baseline, release_wait(), "every connection thread of the client ended on the release thread");
        g_log.check_calls("the client");
        break;
    case End::another_clients_handler:
        g_cell.go = true;
        wait_step(g_cell.ended_in_handler, "the second client's handler to destroy the client");
        after_threads_end(baseline);
        check(second->get_status() == ConnectionStatus::connected, "the second client goes on, connected");
        // Whatever the client left running is gone first, so that what is left after the second
        // client's destruction is the second client's.
        poll_until(release_wait(), [&] { return client_test::connection_threads_since(baseline).empty(); });
        second.reset();
        g_second_log.waiting_destruction_returned("the second client");
        check_threads_end(at_start, join_grace(), "every connection thread of the second client was joined");
        g_second_log.check_calls("the second client");
        break;
    case End::exit_in_handler:
        g_cell.go = true;
        // The handler's std::exit ends the process meanwhile; nothing here touches an object
        // that exit destroys.
        std::this_thread::sleep_for(step_wait());
        give_up(client_lifetime::EXIT_DID_NOT_END, "std::exit in the handler did not end the process");
    case End::main_returns_local:
        g_cell.destroying = true;
        local_mark.armed = true;
        g_exit_checks.baseline = baseline;
        g_exit_checks.armed = true;
        break;
    case End::main_returns_global:
        g_cell.destroying = true;
        g_global_mark.armed = true;
        g_exit_checks.baseline = baseline;
        g_exit_checks.armed = true;
        break;
    case End::main_returns_leaked:
        break;
    }
    say("phase: main returns");
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : 0;
}
