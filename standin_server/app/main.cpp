// tavik_standin_server: runs the stand-in basecall server until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <pthread.h>

#include <nlohmann/json.hpp>

#include "standin_server/server.h"

namespace {

// Printed after a parse error, when the exit status is 2, and alone for --help or -h, when the
// status is success.
const char* const USAGE =
    "Usage: tavik_standin_server --address ADDRESS [--address ADDRESS ...] [--scenario FILE] [--request-log FILE]\n"
    "  --address ADDRESS    tcp://127.0.0.1:PORT (PORT 0 picks a free port), ipc://PATH, or a bare port\n"
    "  --scenario FILE      JSON scenario; its members replace those of the standard scenario\n"
    "  --request-log FILE   on exit, write every request received as one JSON object a line\n"
    "Prints \"listening on ENDPOINT\" for every endpoint bound, then serves until SIGINT or SIGTERM.\n";

// --address values add up in order, while a repeated --scenario or --request-log replaces the
// earlier one; an empty string means the option was not given.
struct Options {
    std::vector<std::string> addresses;
    std::string scenario_file;
    std::string request_log_file;
};

// Every option except --help and -h takes the next argument as its value. Returns false with
// `error` empty for help and non-empty for any other failure, which main turns into exit status 0
// or 2.
bool parse_options(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            error.clear();
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + option;
            return false;
        }
        // The pre-increment consumes the value so the loop does not read it again as an option; a
        // value that starts with "--" is taken as given.
        const std::string value = argv[++i];
        if (option == "--address") {
            options.addresses.push_back(value);
        } else if (option == "--scenario") {
            options.scenario_file = value;
        } else if (option == "--request-log") {
            options.request_log_file = value;
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    if (options.addresses.empty()) {
        error = "at least one --address is needed";
        return false;
    }
    return true;
}

// Writes one JSON object per logged request. time_ms is the milliseconds since `origin`, as a
// double.
void write_request_log(const std::string& path, const standin_server::RequestLog& log,
                       standin_server::Clock::time_point origin) {
    std::ofstream file(path);
    for (const standin_server::LoggedRequest& entry : log.entries()) {
        const double ms = std::chrono::duration<double, std::milli>(entry.time - origin).count();
        const nlohmann::ordered_json line = {{"time_ms", ms},           {"kind", entry.kind},
                                             {"connection_id", entry.connection_id}, {"value", entry.value},
                                             {"text", entry.text},      {"read_tag", entry.read_tag},
                                             {"block_index", entry.block_index}, {"reply", entry.reply}};
        // An indent of -1 keeps each object on one line; the replace handler substitutes invalid
        // UTF-8 instead of throwing, so one odd text cannot end the log.
        file << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
    // The stream's failure state is sticky, so this single check after the loop catches a failed
    // open as well as any failed write.
    if (!file) {
        std::cerr << "tavik_standin_server: cannot write request log " << path << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        if (!error.empty()) {
            std::cerr << "tavik_standin_server: " << error << "\n";
        }
        std::cerr << USAGE;
        return error.empty() ? EXIT_SUCCESS : 2;
    }

    // Every thread started from here on inherits the blocked signals, so only
    // the sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A stop signal that arrives before sigwait stays pending while blocked, so sigwait then
    // returns at once instead of losing it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        standin_server::Scenario scenario = options.scenario_file.empty()
                                                ? standin_server::Scenario::standard()
                                                : standin_server::load_scenario_file(options.scenario_file);
        // Taken before the server is built, so logged times count from just before startup.
        const auto origin = standin_server::Clock::now();
        standin_server::StandinServer server(std::move(scenario));
        server.start(options.addresses);
        for (const std::string& endpoint : server.endpoints()) {
            // std::endl flushes, so a process reading this output sees each endpoint line as soon
            // as it is bound.
            std::cout << "listening on " << endpoint << std::endl;
        }
        int received = 0;
        sigwait(&stop_signals, &received);
        // The request log is written only after stop returns, so it reflects the server after
        // serving has ended.
        server.stop();
        if (!options.request_log_file.empty()) {
            write_request_log(options.request_log_file, server.requests(), origin);
        }
        std::cout << "stopped" << std::endl;
    } catch (const std::exception& failure) {
        std::cerr << "tavik_standin_server: " << failure.what() << "\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
