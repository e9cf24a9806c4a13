#pragma once
// The end of a forked child, waited for within a bound, for probe programs that fork. Header
// only, so that a probe linked with the shared library alone can use it too. A child that hung is
// killed with every process it forked: a hung child's own children are often hung too, and left
// alone they would outlive the test.
//
// Thread-safety: call from any thread, for a child that no other thread waits for.

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tavik::test {

/// What wait_for_child gives for a child that did not end within the wait.
constexpr int CHILD_HUNG = -1;

namespace child_end_detail {

/// Longest the processes of a tree are waited for, all together, to stop: one inside a long
/// system call may stop late. Past it, what was found is killed all the same.
constexpr std::chrono::milliseconds STOP_WAIT{2000};

inline std::string proc_path(pid_t pid, const std::string& rest) {
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

/// The threads of `pid`; none once it is gone.
inline std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    DIR* listing = opendir(proc_path(pid, "task").c_str());
    if (listing == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(listing)) {
        const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
        if (tid > 0) {
            threads.push_back(tid);
        }
    }
    closedir(listing);
    return threads;
}

/// Whether every thread of `pid` is stopped or dead (a process that is gone is still too).
inline bool still(pid_t pid) {
    for (const pid_t tid : threads_of(pid)) {
        std::ifstream file(proc_path(pid, "task/" + std::to_string(tid) + "/stat"));
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The state follows the command name, which is in parentheses and may hold any character.
        const auto name_end = stat.rfind(')');
        if (name_end != std::string::npos && name_end + 2 < stat.size() &&
            std::string("TtZX").find(stat[name_end + 2]) == std::string::npos) {
            return false;
        }
    }
    return true;
}

/// The children that the threads of `pid` forked: all of them only once `pid` is still, since a
/// thread stops on its way back from a system call, when a fork under way has listed its child.
inline std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    for (const pid_t tid : threads_of(pid)) {
        std::ifstream list(proc_path(pid, "task/" + std::to_string(tid) + "/children"));
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

/// Stops `pid`, adds it to `tree`, waits (until `give_up`) for it to be still, then does the same
/// for each of its children: each process comes after its parent in `tree`.
inline void stop_tree(pid_t pid, std::chrono::steady_clock::time_point give_up, std::vector<pid_t>& tree) {
    kill(pid, SIGSTOP);
    tree.push_back(pid);
    while (!still(pid) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (const pid_t child : children_of(pid)) {
        stop_tree(child, give_up, tree);
    }
}

}  // namespace child_end_detail

/// Kills `child`, a child of the caller not yet reaped, with every process that descends from it,
/// and reaps it. Each process is stopped before its children are looked for, so that none forks
/// behind the search, and each is killed before its parent: a stopped parent cannot reap it, so
/// its pid cannot have been reused when it is signalled. Processes that left the tree before
/// (their parent ended) are not found.
inline void kill_child(pid_t child) {
    std::vector<pid_t> tree;
    child_end_detail::stop_tree(child, std::chrono::steady_clock::now() + child_end_detail::STOP_WAIT, tree);
    for (auto process = tree.rbegin(); process != tree.rend(); ++process) {
        kill(*process, SIGKILL);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

/// Waits up to `wait` for `child` to end: its exit status, 128 + the number of the signal that
/// ended it, or CHILD_HUNG (the child is then killed with what it forked, as kill_child does, and
/// reaped).
inline int wait_for_child(pid_t child, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    // Polled often at first (probes time forks whose children end at once), then less, so that
    // a child that works for seconds costs its waiter little.
    std::chrono::microseconds pause{50};
    while (waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill_child(child);
            return CHILD_HUNG;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Forks a child that ends at once; whether the fork returned and the child ended with 0 within
/// `wait`.
inline bool quiet_fork(std::chrono::milliseconds wait) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    return child > 0 && wait_for_child(child, wait) == 0;
}

}  // namespace tavik::test
