#pragma once
// The end of a forked child, waited for within a bound, for probe programs that fork. Header
// only, so that a probe linked with the shared library alone can use it too.
//
// Thread-safety: call from any thread, for a child that no other thread waits for.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavik::test {

/// What wait_for_child gives for a child that did not end within the wait.
constexpr int CHILD_HUNG = -1;

/// Waits up to `wait` for `child` to end: its exit status, 128 + the number of the signal that
/// ended it, or CHILD_HUNG (the child is then killed and reaped).
inline int wait_for_child(pid_t child, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    // Polled often at first (probes time forks whose children end at once), then less, so that
    // a child that works for seconds costs its waiter little.
    std::chrono::microseconds pause{50};
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return CHILD_HUNG;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tavik::test
