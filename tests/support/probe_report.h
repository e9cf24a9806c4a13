#pragma once
// How a probe program (one that a test runs in a process of its own, for what must not happen in
// the test's own process: forks, exits) says what it checked: one line per check on standard
// output, written straight to the file descriptor (so that a child forked meanwhile inherits no
// buffered text), and an exit code that tells whether every check held. Header only, so that a
// probe linked with the shared library alone can use it too.
//
// Thread-safety: say and check may be called from any thread.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>

namespace tavik::test::probe {

namespace detail {
inline std::atomic<bool>& failed() {
    static std::atomic<bool> any{false};
    return any;
}
}  // namespace detail

/// Writes `line` and a line end to standard output at once.
inline void say(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

/// Says "check: <what>: ok" or "check: <what>: FAILED" and remembers a failure.
inline void check(bool holds, const std::string& what) {
    say("check: " + what + (holds ? ": ok" : ": FAILED"));
    if (!holds) {
        detail::failed() = true;
    }
}

/// The probe's exit code: 0 when every check held, 1 otherwise.
inline int exit_code() { return detail::failed() ? 1 : 0; }

/// One case a probe runs, by name.
struct Case {
    const char* name;
    void (*run)();
};

/// Runs the case named by the only argument; the probe's exit code (exit_code()), or 2 when no
/// case of `cases` is named (the usage is then said).
inline int run_named_case(int argc, char** argv, const char* program, std::initializer_list<Case> cases) {
    const std::string named = argc == 2 ? argv[1] : "";
    std::string usage = std::string("usage: ") + program;
    for (const Case& one : cases) {
        if (named == one.name) {
            one.run();
            return exit_code();
        }
        usage += std::string(&one == cases.begin() ? " " : " | ") + one.name;
    }
    say(usage);
    return 2;
}

/// Whole milliseconds since `start`.
inline long ms_since(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tavik::test::probe
