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

#include <atomic>
#include <chrono>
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
    TAVIK_LOG_INFO << "last words";
    tracing::TraceDomain<Exiting>::write_trace("last_words", "last words");
}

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
