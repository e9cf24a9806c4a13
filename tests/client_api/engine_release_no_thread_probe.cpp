// engine_release_no_thread_probe: a handler destroys its own client while no thread can be made,
// in a process of its own (should the connection's release let std::thread's error out of the
// client's destruction, the process aborts).
//
//   engine_release_no_thread_probe FIRST_SERVER SECOND_SERVER
//
// Both servers, the test's stand-ins, leave the first heartbeat unanswered, and each client's
// handler destroys its client in its call for the change into error, so that the client's
// connection, let go on the thread that runs that call, ends elsewhere. The reaper that joins
// release threads runs while a client is connected. The first client's handler first has
// thread creation refused on its own thread and checks that std::thread throws there: its
// connection, the first of the process to be released, with no release thread to be had, ends on
// the reaper. The second client's ends on a release thread as usual. Every phase and check is said
// on standard output; the exit code is 0 when every check held, and one of the probe exit codes of
// client_lifetime_cells.h otherwise.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/thread_names.h"
#include "tests/support/thread_refusal.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::check;
using client_lifetime::give_up;
using client_lifetime::poll_until;
using client_lifetime::say;
using tavik::ConnectionStatus;
using tavik::Result;
using tavik::TavikClient;

/// The limit of one step: a client's change into error, the end of its connection's threads.
std::chrono::milliseconds step_wait() { return tavik::test::scaled(std::chrono::milliseconds(20000)); }

/// What a client's handler tells main. Static storage, constant-initialised, never destroyed: a
/// handler call may outlive main's locals.
struct HandlerSignals {
    std::atomic<bool> destroyed{false};        // the handler has destroyed its client
    std::atomic<bool> threads_refused{false};  // std::thread threw on the handler's thread first
};
HandlerSignals g_first;
HandlerSignals g_second;

/// One client of the probe: whether its handler refuses its own thread new threads before it
/// destroys the client, and what that handler tells main.
struct Row {
    const char* name;
    bool refuse_threads;
    HandlerSignals& signals;
};

/// What the handler does on its thread before the destruction, when its row says so.
void refuse_threads_here(HandlerSignals& signals) {
    if (!tavik::test::refuse_new_threads_here()) {
        give_up(client_lifetime::SETUP_FAILED, "thread creation cannot be refused here");
    }
    try {
        std::thread([] {}).join();
    } catch (const std::system_error&) {
        signals.threads_refused = true;
    }
}

/// Connects a client of `row` to `server` and waits until its handler has destroyed it, then
/// until its connection's threads have ended.
void play(const Row& row, const std::string& server) {
    const auto baseline = tavik::test::thread_names();
    auto holder = std::make_unique<TavikClient>(server, client_test::CONFIG, "", false);
    std::unique_ptr<TavikClient>* const held = &holder;
    const Row* const played = &row;
    if (holder->set_params(client_test::quick_error_params()) != Result::success ||
        holder->set_state_change_handler([held, played](ConnectionStatus previous, ConnectionStatus status,
                                                        std::string) {
            if (!client_test::is_into_error(previous, status) || played->signals.destroyed) {
                return;
            }
            if (played->refuse_threads) {
                refuse_threads_here(played->signals);
            }
            held->reset();
            played->signals.destroyed = true;
        }) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, std::string("the ") + row.name + " client refused its set-up");
    }
    const Result connected = holder->connect();
    if (connected != Result::success) {
        give_up(client_lifetime::SETUP_FAILED,
                std::string("the ") + row.name + " client's connect answered " + tavik::to_string(connected));
    }
    say(std::string("phase: the ") + row.name + " client is connected");
    check(tavik::test::threads_named("engine_reaper") == 1, "the reaper of release threads runs");
    if (!poll_until(step_wait(), [&] { return row.signals.destroyed.load(); })) {
        give_up(client_lifetime::CHECK_FAILED,
                std::string("timed out waiting for the ") + row.name + " client's handler to destroy it");
    }
    say(std::string("phase: the ") + row.name + " client's handler destroyed it");
    if (row.refuse_threads) {
        check(row.signals.threads_refused, "std::thread threw on the handler's thread before the destruction");
    }
    client_lifetime::check_threads_end(baseline, step_wait(),
                                       std::string("every connection thread of the ") + row.name + " client ended");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        say("usage: engine_release_no_thread_probe FIRST_SERVER SECOND_SERVER");
        return client_lifetime::SETUP_FAILED;
    }
    play({"first", true, g_first}, argv[1]);
    play({"second", false, g_second}, argv[2]);
    say("phase: main returns");
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : 0;
}
