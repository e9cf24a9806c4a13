// Helper process for the trace file tests. Applies builder settings given as arguments,
// in order, then writes trace lines on the domain "tracing_helper::Line" and returns
// from main without flushing: the lines must reach their output at exit.
//
//   tracing_helper <lines> <text size> [--folder F] [--id ID] [--int-id N] [--domains F] [--init]
//                  [--remove-self] [--fork N] [--fork-first N] [--end HOW] [--slow-first MS]...
// --remove-self deletes the running executable, so its own path can no longer be found.
// --fork N: after its lines, the helper forks N children at once (while its tracing worker still
// writes); child k writes as many lines again, numbered on from k times that count, and returns
// from main; the parent waits for them and exits with the first status that is not 0.
// --fork-first N: the same, but the helper forks before it traces anything, and writes its own
// lines after.
// --end HOW: the helper, and each child, ends right after its last lines (the parent after its
// children) by HOW instead of returning from main: "exit" (std::exit), "quick_exit"
// (std::quick_exit) or "_exit".
// --slow-first MS: gives the set-up builder (before --init) a custom writer that takes MS
// milliseconds a line, and writes one line on the domain "tracing_helper::Slow" before the
// others: routed to the custom output, it holds the tracing worker up while the others queue.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/tracing/trace.h"

namespace tracing_helper {
struct Line {};
struct Slow {};

// How a process of the helper ends with `code`.
using End = int (*)(int code);

int return_from_main(int code) { return code; }
int end_by_exit(int code) { std::exit(code); }
int end_by_quick_exit(int code) { std::quick_exit(code); }
int end_by_underscore_exit(int code) { _exit(code); }

// The way named `name`; null for an unknown name.
End end_named(const std::string& name) {
    static const std::map<std::string, End> ENDS{
            {"exit", end_by_exit}, {"quick_exit", end_by_quick_exit}, {"_exit", end_by_underscore_exit}};
    const auto found = ENDS.find(name);
    return found == ENDS.end() ? nullptr : found->second;
}
}  // namespace tracing_helper

int main(int argc, char** argv) {
    namespace tracing = common::diagnostics::tracing;
    if (argc < 3) {
        std::cerr << "usage: tracing_helper <lines> <text size> [options]\n";
        return 2;
    }
    const long lines = std::stol(argv[1]);
    const std::string padding(std::stoul(argv[2]), 'x');
    auto& builder = tracing::context();
    int forks = 0;
    bool fork_first = false;
    tracing_helper::End end = tracing_helper::return_from_main;
    bool slow_first = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--init") {
            builder.initialise();
        } else if (option == "--folder" && has_value) {
            builder.using_trace_output_folder(argv[++i]);
        } else if (option == "--id" && has_value) {
            builder.with_trace_file_unique_id(std::string(argv[++i]));
        } else if (option == "--int-id" && has_value) {
            builder.with_trace_file_unique_id(std::stoi(argv[++i]));
        } else if ((option == "--fork" || option == "--fork-first") && has_value) {
            forks = std::stoi(argv[++i]);
            fork_first = option == "--fork-first";
        } else if (option == "--end" && has_value && tracing_helper::end_named(argv[i + 1]) != nullptr) {
            end = tracing_helper::end_named(argv[++i]);
        } else if (option == "--slow-first" && has_value) {
            const std::chrono::milliseconds pause(std::stol(argv[++i]));
            builder.with_custom_trace_writer([pause](const std::string&) { std::this_thread::sleep_for(pause); });
            slow_first = true;
        } else if (option == "--remove-self") {
            std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe"));
        } else if (option == "--domains" && has_value) {
            builder.with_trace_domains_file(argv[++i]);
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    const auto write_lines = [&](long first) {
        if (slow_first) {
            tracing::TraceDomain<tracing_helper::Slow>::write_trace("slow", "");
        }
        for (long i = first; i < first + lines; ++i) {
            tracing::TraceDomain<tracing_helper::Line>::write_trace("line", std::to_string(i) + " " + padding);
        }
    };
    if (!fork_first) {
        write_lines(0);
    }
    std::vector<pid_t> children;
    for (int k = 1; k <= forks; ++k) {
        const pid_t child = fork();
        if (child == 0) {
            write_lines(k * lines);
            return end(0);
        }
        children.push_back(child);
    }
    if (fork_first) {
        write_lines(0);
    }
    int result = 0;
    for (const pid_t child : children) {
        int status = 0;
        const int code = child < 0 || waitpid(child, &status, 0) != child ? 3
                         : WIFEXITED(status)                            ? WEXITSTATUS(status)
                                                                        : 4;
        result = result != 0 ? result : code;
    }
    return end(result);
}
