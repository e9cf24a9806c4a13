// Test helper program: a thread keeps using the library's process-wide objects (the four
// loggers, trace scopes and lines written to a trace file and to the verbose log, the state
// registry) while the process exits. The exit must end the process with its exit code.
//
//   exit_probe return <folder>   main returns 0
//   exit_probe exit <folder>     another thread calls std::exit(3) while main waits for it
//
// Logs go to <folder>/logs, trace files to <folder>/traces. Right before the exit, the exiting
// thread writes one info record and one trace line, both "last words", which must be in the
// files afterwards.
//
// Whatever the timing, the busy thread logs while the logging library's own static objects are
// gone: the exit is held after their destruction until the thread has done some more rounds,
// and standard error then says from which round on (LATE_ROUNDS_MARK).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "common/logger.h"
#include "common/logging/logger_options.h"
#include "common/state/json_formatter.h"
#include "common/state/state_logging.h"
#include "common/tracing/trace.h"
#include "tests/common/exit_probe.h"

namespace exit_probe {

namespace state = common::diagnostics::state;
namespace tracing = common::diagnostics::tracing;

// Trace domains of the busy thread and of the exiting thread.
struct Busy {};
struct Exiting {};

// Rounds the busy thread completes before the exit starts: every object is in use by then.
constexpr unsigned long ROUNDS_BEFORE_EXIT = 50;
// Bounds the wait for them, so a broken probe ends rather than hangs.
constexpr auto LONGEST_WAIT = std::chrono::seconds(60);
// Rounds, all of their records included, the busy thread makes while the exit is held after the
// logging library has destroyed its static objects.
constexpr unsigned long ROUNDS_WHILE_LIBRARY_GONE = 3;
// Bounds the wait for them; the exit that holds them keeps no lock the busy thread needs.
constexpr auto LONGEST_LATE_WAIT = std::chrono::seconds(20);
// Exit status of a probe whose busy thread made no progress while the exit was held.
constexpr int BUSY_THREAD_STOPPED = 6;

std::atomic<unsigned long> g_rounds{0};

class Provider : public state::StateProvider {
public:
    void report_state(state::StateLogger& logger) const override { logger.log("rounds", g_rounds.load()); }
};

[[noreturn]] void keep_busy() {
    Provider provider;
    for (unsigned long round = 0;; ++round) {
        TAVIK_LOG_ERROR << "error " << round;
        TAVIK_LOG_WARNING << "warning " << round;
        TAVIK_LOG_INFO << "info " << round;
        TAVIK_LOG_VERBOSE << "verbose " << round;
        {
            auto trace = tracing::TraceDomain<Busy>::create_trace("round");
            trace.message(std::to_string(round));
        }
        state::context::register_provider(&provider, "busy");
        state::context::request_state(state::JsonFormatter());
        state::context::remove_provider(&provider);
        g_rounds.fetch_add(1);
        // Keeps the trace queue short, so the exit has little left to write.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void set_up(const std::string& folder) {
    common::logging::LoggerOptionsUtils::SetDefaultTavikLogOptions(folder + "/logs", "core", "verbose", true, true,
                                                                   "");
    std::istringstream rules(
            "exit_probe::Busy trace_file\n"
            "exit_probe::Exiting trace_file\n"
            "common::diagnostics::state::context::StateLogging verbose_log\n");
    tracing::testability::configure_trace_domains(rules);
    std::filesystem::create_directories(folder + "/traces");
    tracing::context().using_trace_output_folder(folder + "/traces").initialise();
}

// Returns once the busy thread is well under way.
bool wait_for_rounds() {
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_WAIT;
    while (g_rounds.load() < ROUNDS_BEFORE_EXIT) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void last_words() {
    TAVIK_LOG_INFO << LAST_WORDS;
    tracing::TraceDomain<Exiting>::write_trace("last_words", LAST_WORDS);
}

// An exit handler registered before the logging library makes its static objects: exit runs
// handlers and static objects' destructors in the reverse order of their making, so this one
// runs once those objects are destroyed, and holds the exit there while the busy thread goes on.
void hold_exit_after_logging_library() {
    // The round under way now may have begun before; the next one begins after.
    const unsigned long first_late_round = g_rounds.load() + 1;
    const auto deadline = std::chrono::steady_clock::now() + LONGEST_LATE_WAIT;
    while (g_rounds.load() < first_late_round + ROUNDS_WHILE_LIBRARY_GONE) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fputs("the busy thread stopped after the logging library's storage was gone\n", stderr);
            std::_Exit(BUSY_THREAD_STOPPED);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "%s%lu\n", LATE_ROUNDS_MARK, first_late_round);
}

// Registered first, before anything makes the logging library's static objects: ahead of every
// other static initialiser of the program, the library's own (which make them as it loads).
struct ExitHeldFirst {
    ExitHeldFirst() { std::atexit(hold_exit_after_logging_library); }
};
__attribute__((init_priority(101))) const ExitHeldFirst g_exit_held;

}  // namespace exit_probe

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "return" && mode != "exit") {
        std::cerr << "usage: exit_probe return|exit <folder>\n";
        return 2;
    }
    exit_probe::set_up(argv[2]);
    // Left running on purpose: the exit has to cope with a thread nobody stops.
    std::thread(exit_probe::keep_busy).detach();
    if (mode == "return") {
        if (!exit_probe::wait_for_rounds()) {
            return 4;
        }
        exit_probe::last_words();
        return 0;
    }
    std::thread exiting([] {
        if (!exit_probe::wait_for_rounds()) {
            std::exit(4);
        }
        exit_probe::last_words();
        std::exit(3);
    });
    // Never returns: the exit ends the process while main waits here.
    exiting.join();
    return 5;
}
