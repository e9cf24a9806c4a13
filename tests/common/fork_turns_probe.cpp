// fork_turns_probe: several threads fork at once or back to back, each fork made slow from the
// forking side (a pause of PACE in a fork handler of the probe's own, which runs inside the
// library's fork step), where forks once kept each other, or the parent's logging, waiting.
//
//   fork_turns_probe forks_at_once
//     Six threads fork at the same moment, each fork pausing 500 ms: one after the other they
//     take longer than the bound a fork waits for log records (2 s). Each child logs a warning
//     of its own, and every one must be written (forks once queued behind each other at the
//     library's gate, went on past its bound, and their children dropped their own records).
//   fork_turns_probe crowd
//     The same with six threads forking at once, each fork pausing 600 ms, while two threads log
//     slow warnings back to back: the later forks wait behind the others longer than the bound,
//     and at each one's turn the records that came during the fork before it are in progress.
//     Every child must log its own warning (a fork that counted its bound from its arrival gave
//     up at once at its turn, and its child dropped its records).
//   fork_turns_probe storm
//     Four threads fork back to back, each fork pausing 150 ms, while another logs warnings one
//     after the other: while a warning waits, at most one fork may get into the library's fork
//     step (the gate once passed straight from one fork to the next, and a warning waited for the
//     whole storm). Counted rather than timed, so that a slow machine does not decide.
//   fork_turns_probe stream
//     Four threads log warnings back to back, each record slow to write (standard error's
//     stream takes 1 ms a write), so that some record is always in progress; one thread forks
//     again and again: no fork may wait for long (a gate that let new records join those in
//     progress would keep a fork out until its bound, and its child would drop its records).
//
// Says each check on standard output ("check: ...: ok" or "FAILED"); exit code 0 when all held,
// 1 when one failed, 2 on misuse.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/logging/logger_options.h"
#include "common/process/fork_gate.h"
#include "common/process/fork_held_mutexes.h"
#include "tests/support/child_end.h"
#include "tests/support/probe_report.h"
#include "tests/support/stderr_buffer.h"
#include "tests/support/stderr_file.h"

namespace {

using tavik::test::probe::check;
using tavik::test::probe::ms_since;
using tavik::test::probe::say;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

/// How long a child may take where it should end at once; generous for busy machines.
constexpr milliseconds PROMPT{10000};

// The pause every fork makes while it is on, the evidence that it falls inside the library's
// fork step (a mutex held across forks, which the library takes before this handler runs), and
// how many forks got there.
std::atomic<long> g_pause_ms{0};
std::atomic<bool> g_paused_inside{false};
std::atomic<long> g_forks_inside{0};
std::mutex g_taken_first;

void pause_inside_fork() {
    const long pause = g_pause_ms.load();
    if (pause == 0) {
        return;
    }
    if (pthread_mutex_trylock(g_taken_first.native_handle()) == EBUSY) {
        g_paused_inside = true;
    }
    ++g_forks_inside;
    timespec left{pause / 1000, (pause % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Registered as the program starts, before the library's initialisers register its own handlers:
// the C library runs prepare handlers in the reverse order of registration, so this one runs
// last, inside the library's fork step.
__attribute__((constructor(101))) void register_pause() { pthread_atfork(&pause_inside_fork, nullptr, nullptr); }

/// The library's log records go to standard error, which goes to a file read back at the end.
class CapturedRecords {
public:
    CapturedRecords() : m_file("fork_turns_probe") {
        common::logging::LoggerOptionsUtils::SetDefaultLogOptions();  // warnings to standard error
        common::hold_across_forks(g_taken_first);
        // A first record on this thread alone: the logging library's one-time set-ups, whose
        // guards are in its own (uninstrumented) code, are then made before threads log at once.
        TAVIK_LOG_WARNING << "the probe logs";
    }

    std::string text() const { return m_file.text(); }

private:
    tavik::test::StandardErrorFile m_file;
};

/// Lets `count` threads go on together.
class StartLine {
public:
    explicit StartLine(int count) : m_count(count) {}
    void arrive() {
        ++m_arrived;
        while (m_arrived.load() < m_count) {
            std::this_thread::yield();  // spinning would starve the threads still to arrive on a busy machine
        }
    }

private:
    const int m_count;
    std::atomic<int> m_arrived{0};
};

std::string child_warning(int child) { return "own warning of child " + std::to_string(child); }

/// Standard error's stream while it lives: every write takes `pace`, as to a slow pipe.
class SlowStandardError {
public:
    explicit SlowStandardError(milliseconds pace)
            : m_buffer([pace](const char* text, std::size_t size) {
                  std::this_thread::sleep_for(pace);
                  (void)!write(STDERR_FILENO, text, size);
              }) {}

private:
    tavik::test::StandardErrorBuffer m_buffer;
};

/// Threads that log warnings back to back while they live.
class Loggers {
public:
    Loggers(int count, std::atomic<long>& warnings) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, &warnings] {
                while (m_logging) {
                    TAVIK_LOG_WARNING << "a slow warning";
                    ++warnings;
                }
            });
        }
    }
    ~Loggers() {
        m_logging = false;
        for (auto& thread : m_threads) {
            thread.join();
        }
    }
    Loggers(const Loggers&) = delete;
    Loggers& operator=(const Loggers&) = delete;

private:
    std::atomic<bool> m_logging{true};
    std::vector<std::thread> m_threads;
};

/// THREADS threads fork at the same moment, each fork pausing `pace_ms`, while `loggers` threads
/// log slow warnings; every child logs a warning of its own, which must be written.
template <int THREADS>
void fork_at_once(long pace_ms, int loggers) {
    CapturedRecords records;
    // Records slow enough to be in progress when a fork's turn comes, after the fork before it.
    std::optional<SlowStandardError> slow;
    std::atomic<long> warnings{0};
    std::optional<Loggers> logging;
    if (loggers > 0) {
        slow.emplace(milliseconds(20));
        logging.emplace(loggers, warnings);
    }
    g_pause_ms = pace_ms;
    StartLine start(THREADS);
    // Written by each thread in its own slots; nothing in the parent allocates while the others
    // fork, since a child may allocate only what no other thread held at its fork.
    std::array<int, THREADS> ended{};
    std::array<long, THREADS> took_ms{};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([i, &start, &ended, &took_ms] {
            start.arrive();
            const auto forking = Clock::now();
            const pid_t child = fork();
            if (child == 0) {
                TAVIK_LOG_WARNING << child_warning(i);
                _exit(0);
            }
            took_ms[i] = ms_since(forking);
            ended[i] = child > 0 ? tavik::test::wait_for_child(child, PROMPT) : -2;
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    g_pause_ms = 0;
    const long written_meanwhile = warnings;
    logging.reset();
    check(g_paused_inside, "each fork's pause fell inside the library's fork step");
    check(std::all_of(ended.begin(), ended.end(), [](int status) { return status == 0; }),
          "every child of the forks at once ended with 0");
    if (loggers > 0) {
        const long longest = *std::max_element(took_ms.begin(), took_ms.end());
        const long bound_ms = std::chrono::duration_cast<milliseconds>(common::FORK_WAIT).count();
        check(longest > bound_ms, "a fork waited behind the others longer than the bound (" + std::to_string(longest) +
                                          " ms; the bound is " + std::to_string(bound_ms) + " ms)");
        check(written_meanwhile > 0,
              "records went on between the forks (" + std::to_string(written_meanwhile) + ")");
    }
    const std::string text = records.text();
    int logged = 0;
    for (int i = 0; i < THREADS; ++i) {
        logged += text.find(child_warning(i)) != std::string::npos ? 1 : 0;
    }
    check(logged == THREADS, "every child logged its own warning (" + std::to_string(logged) + " of " +
                                     std::to_string(THREADS) + ")");
}

void forks_at_once() { fork_at_once<6>(500, 0); }

void crowd() { fork_at_once<6>(600, 2); }

void storm() {
    constexpr int FORKERS = 4;
    constexpr int FORKS_EACH = 3;
    constexpr long PACE_MS = 150;
    CapturedRecords records;
    std::atomic<bool> storming{true};
    std::atomic<long> most_forks{0};  // that got into their fork step while a warning waited
    std::atomic<long> longest_ms{0};
    std::atomic<long> warnings{0};
    std::thread logger([&] {
        while (storming) {
            const long forks_before = g_forks_inside;
            const auto start = Clock::now();
            long forks_then = 0;  // read as the record is written: no fork gets in after that
            TAVIK_LOG_WARNING << "a warning amid the storm, after fork " << (forks_then = g_forks_inside);
            longest_ms = std::max(longest_ms.load(), ms_since(start));
            most_forks = std::max(most_forks.load(), forks_then - forks_before);
            ++warnings;
        }
    });
    g_pause_ms = PACE_MS;
    const auto storm_start = Clock::now();
    std::atomic<int> failed_children{0};
    std::vector<std::thread> forkers;
    for (int i = 0; i < FORKERS; ++i) {
        forkers.emplace_back([&failed_children] {
            for (int k = 0; k < FORKS_EACH; ++k) {
                const pid_t child = fork();
                if (child == 0) {
                    _exit(0);
                }
                failed_children += child > 0 && tavik::test::wait_for_child(child, PROMPT) == 0 ? 0 : 1;
            }
        });
    }
    for (auto& forker : forkers) {
        forker.join();
    }
    const long storm_ms = ms_since(storm_start);
    g_pause_ms = 0;
    storming = false;
    logger.join();
    check(g_paused_inside, "each fork's pause fell inside the library's fork step");
    check(failed_children == 0, "every child of the storm ended with 0");
    check(storm_ms >= FORKERS * FORKS_EACH * PACE_MS,
          "the forks took their pauses one after the other (" + std::to_string(storm_ms) + " ms)");
    check(most_forks <= 1, "no warning waited for more than one fork (the most: " + std::to_string(most_forks) +
                                   " of " + std::to_string(FORKERS * FORKS_EACH) + "; the longest wait " +
                                   std::to_string(longest_ms) + " ms, " + std::to_string(warnings) + " warnings)");
}

void stream() {
    constexpr int LOGGERS = 4;
    constexpr int FORKS = 20;
    // Below the bound a fork waits for records (2 s), far above a few records' time.
    constexpr long SLOWEST_MS = 1500;
    CapturedRecords records;
    const SlowStandardError slow(milliseconds(1));
    std::atomic<long> warnings{0};
    std::optional<Loggers> logging(std::in_place, LOGGERS, warnings);
    std::this_thread::sleep_for(milliseconds(50));  // the records now overlap
    long slowest_ms = 0;
    int failed_children = 0;
    const long before = warnings;
    for (int k = 0; k < FORKS; ++k) {
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        slowest_ms = std::max(slowest_ms, ms_since(start));
        failed_children += child > 0 && tavik::test::wait_for_child(child, PROMPT) == 0 ? 0 : 1;
    }
    const long during = warnings - before;
    logging.reset();
    check(failed_children == 0, "every child of the forks amid records ended with 0");
    check(slowest_ms < SLOWEST_MS, "no fork amid a stream of records took " + std::to_string(SLOWEST_MS) +
                                           " ms or more (the slowest: " + std::to_string(slowest_ms) + " ms)");
    check(during > 0, "records went on between the forks (" + std::to_string(during) + ")");
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::test::probe::run_named_case(argc, argv, "fork_turns_probe",
                                              {{"forks_at_once", forks_at_once}, {"crowd", crowd}, {"storm", storm}, {"stream", stream}});
}
