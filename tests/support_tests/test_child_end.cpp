// wait_for_child: the status of a child that ends in time; a child that hangs is killed within
// the bound with every process it forked (from any of its threads, and their own children), and
// nothing of them is left.
#include "tests/support/child_end.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "tests/support/wait.h"
#include "tests/support_tests/orphan_reaper.h"

namespace {

using namespace std::chrono_literals;
using support_tests::OrphanReaper;
using tavik::test::CHILD_HUNG;
using tavik::test::wait_for_child;

[[noreturn]] void hang() {
    for (;;) {
        pause();
    }
}

/// Writes the calling process's pid to `out`, then hangs.
[[noreturn]] void say_pid_and_hang(int out) {
    const pid_t me = getpid();
    if (write(out, &me, sizeof me) != static_cast<ssize_t>(sizeof me)) {
        _exit(1);
    }
    hang();
}

/// Up to `count` pids read from `in` within `wait`.
std::set<pid_t> pids_read(int in, std::size_t count, std::chrono::milliseconds wait) {
    const auto give_up = tavik::test::deadline_after(wait);
    std::set<pid_t> pids;
    while (pids.size() < count && tavik::test::Clock::now() < give_up) {
        pollfd item{in, POLLIN, 0};
        pid_t pid = 0;
        if (poll(&item, 1, 100) > 0 && read(in, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
            pids.insert(pid);
        }
    }
    return pids;
}

TEST(ChildEnd, GivesTheStatusOfAChildThatEndsInTime) {
    const pid_t exits = fork();
    if (exits == 0) {
        _exit(7);
    }
    EXPECT_EQ(wait_for_child(exits, tavik::test::generous_wait()), 7);
    const pid_t terminated = fork();
    if (terminated == 0) {
        hang();
    }
    kill(terminated, SIGTERM);
    EXPECT_EQ(wait_for_child(terminated, tavik::test::generous_wait()), 128 + SIGTERM);
}

TEST(ChildEnd, KillsAHungChildWithAllItForkedWithinTheBound) {
    constexpr auto WAIT = 300ms;
    OrphanReaper reaper;
    REQUIRE_SUBREAPER(reaper);
    int pipe_ends[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        // A grandchild with a child of its own, and one forked by a side thread, which the kernel
        // lists under that thread.
        if (fork() == 0) {
            if (fork() == 0) {
                say_pid_and_hang(pipe_ends[1]);
            }
            say_pid_and_hang(pipe_ends[1]);
        }
        std::thread side([&pipe_ends] {
            if (fork() == 0) {
                say_pid_and_hang(pipe_ends[1]);
            }
            hang();
        });
        hang();
    }
    close(pipe_ends[1]);
    const std::set<pid_t> descendants = pids_read(pipe_ends[0], 3, tavik::test::generous_wait());
    close(pipe_ends[0]);
    ASSERT_EQ(descendants.size(), 3U);

    const auto start = tavik::test::Clock::now();
    EXPECT_EQ(wait_for_child(child, WAIT), CHILD_HUNG);
    const auto took = tavik::test::Clock::now() - start;
    EXPECT_GE(took, WAIT);
    EXPECT_LT(took, WAIT + tavik::test::scaled(1000ms));

    // Each of them was killed: once reaped, none is left.
    const support_tests::Reaped reaped = reaper.reap_all(tavik::test::scaled(5000ms));
    std::map<pid_t, int> killed;
    for (const pid_t pid : descendants) {
        killed[pid] = 128 + SIGKILL;
    }
    EXPECT_EQ(reaped.statuses, killed);
    EXPECT_TRUE(reaped.none_left);
}

}  // namespace
