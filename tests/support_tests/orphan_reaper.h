#pragma once
// The test process as a child subreaper: the processes orphaned below it (the children of a
// child that ended) become its own children instead of init's, so that a test can reap them, see
// how they ended and tell that none is left.
//
// Thread-safety: one at a time in a process, used by the test's thread.

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "tests/support/child_end.h"
#include "tests/support/wait.h"

namespace support_tests {

/// The processes reaped, by pid, with how each ended (exit status, or 128 + the signal's number),
/// and whether the test process has no child left at all.
struct Reaped {
    std::map<pid_t, int> statuses;
    bool none_left = false;
};

class OrphanReaper {
public:
    OrphanReaper() : m_active(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}

    /// Kills what is left below the process and reaps it, so that a failed test leaves nothing
    /// behind either.
    ~OrphanReaper() {
        // All of it is the process's own children by now, or below them: each child, unreaped,
        // holds its pid, so signalling it reaches no other process; the children of one killed
        // come here in turn.
        const auto give_up = tavik::test::deadline_after(tavik::test::generous_wait());
        while (!reap_all(std::chrono::milliseconds(0)).none_left && tavik::test::Clock::now() < give_up) {
            for (const pid_t child : tavik::test::child_end_detail::children_of(getpid())) {
                kill(child, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanReaper(const OrphanReaper&) = delete;
    OrphanReaper& operator=(const OrphanReaper&) = delete;

    /// Whether the process became a subreaper.
    bool active() const { return m_active; }

    /// Reaps every child of the process, its own and the orphans it adopted, as they end, until
    /// none is left or `wait` passes.
    Reaped reap_all(std::chrono::milliseconds wait) {
        const auto give_up = tavik::test::deadline_after(wait);
        Reaped reaped;
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                reaped.statuses[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (pid < 0 && errno == ECHILD) {
                reaped.none_left = true;
                return reaped;
            } else if (pid < 0 && errno == EINTR) {
                continue;
            } else if (tavik::test::Clock::now() >= give_up) {
                return reaped;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

private:
    bool m_active;
};

}  // namespace support_tests

/// In a test's body: the test needs `reaper` active. The cross build's emulator refuses to make a
/// process a subreaper, so the test is skipped there; anywhere else it fails.
#ifdef TAVIK_TEST_EMULATOR
#define REQUIRE_SUBREAPER(reaper) \
    if (!(reaper).active()) GTEST_SKIP() << "the emulator does not make a process a child subreaper"
#else
#define REQUIRE_SUBREAPER(reaper) ASSERT_TRUE((reaper).active())
#endif
