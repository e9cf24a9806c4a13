// fork_gate_probe: what the library does at a fork, tried where it once harmed the parent or
// hung the child. Every wait is bounded; a child that hangs is killed and counted.
//
//   fork_gate_probe racing_writers
//     In each of TRIALS fresh processes (forked before anything is traced), eight threads make
//     the process's trace writer at once; then the process forks, again and again. The writers
//     made, the one kept and those made in vain, must add no mutex to those a fork takes (racing
//     first uses once left a freed one there), and every fork must return, also once the process
//     has reused its freed memory.
//   fork_gate_probe concurrent_forks
//     Four threads fork at the same moment, again and again; then a log record must be written
//     and a fork made at once (a fork once gave back a lock another fork took, and logging then
//     hung).
//   fork_gate_probe stuck_record
//     Standard error is a full pipe, so a thread's warning is stuck while it is written; the
//     main thread forks. The fork waits FORK_WAIT for the record and goes on; the child, once
//     the pipe drains, logs a warning of its own, which must return and be dropped (the stuck
//     record's locks stay taken there). The parent's logging goes on.
//   fork_gate_probe inside_record
//     Standard error's stream buffer is the program's own, and forks as a warning is written to
//     it (as a program starting a log-shipping helper might). The fork cannot wait for the record
//     it is made in: the child ends that record, then logs a warning of its own, which must
//     return and be dropped (the record's locks were taken at the fork). The parent's logging
//     and its next fork go on.
//   fork_gate_probe slow_trace_config
//     The trace-domains file is a pipe whose writer comes only after the fork, so the first
//     trace waits in its read; the fork must still be prompt (a read under the lock every fork
//     takes once held the fork up until the writer came).
//   fork_gate_probe slow_builder_domains_file
//     The same for the domains file given to the tracing set-up builder: its writer gives the
//     first rule at once and the rest only after the fork, so the builder's initialise() waits
//     within its read; the fork must be prompt, and the whole file must count once written.
//
// Says each check on standard output ("check: ...: ok" or "FAILED"); exit code 0 when all held,
// 1 when one failed (at once, if a call hung), 2 on misuse.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/process/fork_gate.h"
#include "common/process/fork_held_mutexes.h"
#include "common/logger.h"
#include "common/logging/logger_options.h"
#include "common/tracing/context_builder.h"
#include "common/tracing/detail/trace_configuration_impl.h"
#include "common/tracing/trace.h"
#include "common/tracing/trace_domain.h"
#include "tests/support/bounded_call.h"
#include "tests/support/child_end.h"
#include "tests/support/probe_report.h"

namespace {

using tavik::test::probe::check;
using tavik::test::probe::ms_since;
using tavik::test::probe::say;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

/// How long a child or a record may take where it should be at once; generous for busy machines.
constexpr milliseconds PROMPT{5000};

bool quiet_fork() { return tavik::test::quiet_fork(PROMPT); }

/// Checks that `call` returns within PROMPT; one that hangs ends the probe at once, failed (its
/// thread cannot be joined).
void check_returns(const std::function<void()>& call, const std::string& what) {
    tavik::test::returns_within(PROMPT, call, what);
    check(true, what);
}

/// Allocates blocks of every small size and fills them, as a thread going on with its work would:
/// memory it freed before is taken again and overwritten (the blocks are freed again on return,
/// which leaves their content).
void reuse_freed_memory() {
    constexpr std::size_t LARGEST = 4096;
    constexpr std::size_t STEP = 16;
    constexpr int EACH = 8;
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    for (std::size_t size = STEP; size <= LARGEST; size += STEP) {
        for (int i = 0; i < EACH; ++i) {
            blocks.push_back(std::make_unique<unsigned char[]>(size));
            std::memset(blocks.back().get(), 0xa5, size);
        }
    }
}

/// Trials of racing_writers. Each is a fresh process, which the emulator translates afresh and
/// ThreadSanitizer keeps a second at its exit: there, five keep the case within its time on a
/// busy machine. Every trial checks the mutexes a fork takes; more trials give the forks after
/// reused memory more chances to meet a freed one.
#if defined(TAVIK_TEST_EMULATOR) || defined(__SANITIZE_THREAD__)
constexpr int RACING_TRIALS = 5;
#else
constexpr int RACING_TRIALS = 20;
#endif

void racing_writers() {
    constexpr int TRIALS = RACING_TRIALS;
    constexpr int THREADS = 8;
    constexpr int FORKS = 4;
    int failed = 0;
    for (int trial = 0; trial < TRIALS; ++trial) {
        const pid_t process = fork();
        if (process == 0) {
            // Every mutex the library holds across forks is registered as it loads.
            const std::size_t held_at_start = common::detail::held_mutex_count();
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < THREADS; ++i) {
                threads.emplace_back([&ready] {
                    ++ready;
                    while (ready < THREADS) {
                        std::this_thread::yield();  // spinning threads would starve those still being started
                    }
                    common::diagnostics::tracing::flush();  // this process's first use of its writer
                    reuse_freed_memory();  // where this thread freed a writer it made in vain
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            const std::size_t held = common::detail::held_mutex_count();
            bool ok = held == held_at_start;
            if (!ok) {
                say("the writers made left " + std::to_string(held) + " mutexes a fork takes, not " +
                    std::to_string(held_at_start));
            }
            for (int i = 0; i < FORKS; ++i) {
                ok = quiet_fork() && ok;
            }
            _exit(ok ? 0 : 1);
        }
        const int status = tavik::test::wait_for_child(process, PROMPT * 2);
        if (status != 0) {
            say("trial " + std::to_string(trial) + " ended with " + std::to_string(status));
            ++failed;
        }
    }
    check(failed == 0, "racing first uses of the trace writer added no mutex a fork takes, and every fork after them "
                       "returned (" + std::to_string(failed) + " of " + std::to_string(TRIALS) + " processes failed)");
}

void concurrent_forks() {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 100;
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
    std::atomic<int> failed_forks{0};
    // Every round, the threads fork at the same moment.
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&failed_forks, &arrived] {
            for (int round = 1; round <= ROUNDS; ++round) {
                ++arrived;
                while (arrived < round * THREADS) {
                    std::this_thread::yield();
                }
                failed_forks += quiet_fork() ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    check(failed_forks == 0, "every child of the forks at once ended with 0");
    check_returns([] { TAVIK_LOG_WARNING << "logged after forks at once"; }, "a warning is written after forks at once");
    const auto start = Clock::now();
    const bool forked = quiet_fork();
    const long took = ms_since(start);
    check(forked && took < 1000, "a fork after forks at once is prompt (" + std::to_string(took) + " ms)");
}

/// Reads what the pipe holds, without waiting; keeps it in `kept` when given.
void drain(int fd, std::string* kept = nullptr) {
    char buffer[65536];
    for (ssize_t got = read(fd, buffer, sizeof buffer); got > 0; got = read(fd, buffer, sizeof buffer)) {
        if (kept != nullptr) {
            kept->append(buffer, static_cast<std::size_t>(got));
        }
    }
}

void stuck_record() {
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();  // warnings go to standard error
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0 || dup2(pipe_ends[1], STDERR_FILENO) < 0) {
        say("no pipe");
        std::exit(2);
    }
    // Fill the pipe, then make its writes wait again: the next record written there is stuck.
    fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    while (write(pipe_ends[1], block.data(), block.size()) > 0) {
    }
    fcntl(pipe_ends[1], F_SETFL, 0);
    fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);

    std::thread stuck([] { TAVIK_LOG_WARNING << "stuck while standard error is full"; });
    std::this_thread::sleep_for(milliseconds(200));  // the record is now being written

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        drain(pipe_ends[0]);
        alarm(static_cast<unsigned>(PROMPT.count() / 1000));
        TAVIK_LOG_WARNING << "the child's own warning";
        _exit(0);
    }
    const long took = ms_since(start);
    // The stuck record goes on once the pipe drains, and so does the parent's logging. What the
    // child writes after draining the pipe itself would come here.
    std::atomic<bool> draining{true};
    std::string drained;
    std::thread drainer([&] {
        while (draining) {
            drain(pipe_ends[0], &drained);
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    const long wait_ms = std::chrono::duration_cast<milliseconds>(common::FORK_WAIT).count();
    check(took >= wait_ms && took < wait_ms + PROMPT.count(),
          "the fork waited for the stuck record for the fork's bound, then went on (" + std::to_string(took) + " ms)");
    const int status = tavik::test::wait_for_child(child, PROMPT * 2);
    check(status == 0, "the child's own warning returned and the child ended with 0 (ended with " +
                               std::to_string(status) + ")");
    stuck.join();
    check_returns([] { TAVIK_LOG_WARNING << "the parent logs on"; }, "the parent's logging goes on");
    const auto again = Clock::now();
    const bool forked = quiet_fork();
    const long again_took = ms_since(again);
    check(forked && again_took < 1000, "the parent's next fork is prompt (" + std::to_string(again_took) + " ms)");
    draining = false;
    drainer.join();
    drain(pipe_ends[0], &drained);
    check(drained.find("the parent logs on") != std::string::npos &&
                  drained.find("the child's own warning") == std::string::npos,
          "the parent's warning was written, the child's was dropped");
}

/// Standard error's stream buffer: writes go to the file descriptor, and the first write once
/// armed forks; the child goes on with the write, inside the record being written.
class ForkingBuffer : public std::streambuf {
public:
    void arm() { m_armed = true; }
    /// The child's process id in the parent, 0 in the child, -1 before the fork or if it failed.
    pid_t child() const { return m_child; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char character = traits_type::to_char_type(c);
        xsputn(&character, 1);
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize size) override {
        if (m_armed) {
            m_armed = false;
            m_child = fork();
        }
        (void)!write(STDERR_FILENO, text, static_cast<std::size_t>(size));
        return size;
    }

private:
    bool m_armed = false;
    pid_t m_child = -1;
};

void inside_record() {
    char path[] = "/tmp/fork_gate_probe_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0 || dup2(file, STDERR_FILENO) < 0) {
        say("no file for standard error");
        std::exit(2);
    }
    close(file);
    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();  // warnings go to standard error
    ForkingBuffer buffer;
    std::streambuf* const before = std::cerr.rdbuf(&buffer);
    buffer.arm();
    TAVIK_LOG_WARNING << "the record whose stream forks";
    if (buffer.child() == 0) {
        TAVIK_LOG_WARNING << "the child's own warning";
        _exit(0);
    }
    std::cerr.rdbuf(before);
    const int status = buffer.child() > 0 ? tavik::test::wait_for_child(buffer.child(), PROMPT) : -2;
    check(status == 0, "the child forked within a record ended it, logged on and ended with 0 (ended with " +
                               std::to_string(status) + ")");
    check_returns([] { TAVIK_LOG_WARNING << "the parent logs on"; }, "the parent's logging goes on");
    const auto again = Clock::now();
    const bool forked = quiet_fork();
    const long again_took = ms_since(again);
    check(forked && again_took < 1000, "the parent's next fork is prompt (" + std::to_string(again_took) + " ms)");
    std::ifstream written(path);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    unlink(path);
    check(text.find("the parent logs on") != std::string::npos &&
                  text.find("the child's own warning") == std::string::npos,
          "the parent's warning was written, the child's was dropped");
}

/// A named pipe in a temporary folder of its own; both are removed with it.
class TempFifo {
public:
    TempFifo() {
        char folder[] = "/tmp/fork_gate_probe_XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            say("no temporary folder");
            std::exit(2);
        }
        m_folder = folder;
        m_path = m_folder + "/domains";
        if (mkfifo(m_path.c_str(), 0600) != 0) {
            say("no pipe");
            std::exit(2);
        }
    }
    ~TempFifo() {
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    TempFifo(const TempFifo&) = delete;
    TempFifo& operator=(const TempFifo&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

/// Waits until `flag` is set, PROMPT at most; whether it was.
bool wait_for_flag(const std::atomic<bool>& flag) {
    const auto deadline = Clock::now() + PROMPT;
    while (!flag && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return flag;
}

/// Forks while another thread reads a trace-domains file that has not all been written yet, and
/// checks that the fork is prompt; then sets `fork_returned`, for the file's writer to go on. The
/// writer waits for it PROMPT at most: a fork that waits for the read then ends late, not never.
void check_fork_during_read(std::atomic<bool>& fork_returned, const std::string& file) {
    const auto start = Clock::now();
    const bool forked = quiet_fork();
    const long took = ms_since(start);
    fork_returned = true;
    check(forked && took < 1000, "a fork while " + file + " is being read is prompt (" + std::to_string(took) + " ms)");
}

void write_text(int fd, const std::string& text) {
    (void)!write(fd, text.data(), text.size());
}

/// A trace domain of this probe's.
struct SlowlyConfigured {};

void slow_trace_config() {
    // The trace-domains file is a pipe whose writer comes only after the fork: the first trace
    // waits in its read meanwhile. A read under the lock every fork takes once held the fork up
    // (and every log record with it) until the writer came.
    const TempFifo domains;
    if (setenv("QEL_BASECALL_TRACE_CONFIG", domains.path().c_str(), 1) != 0) {
        say("no environment");
        std::exit(2);
    }
    std::thread first([] { common::diagnostics::tracing::TraceDomain<SlowlyConfigured>::write_trace("line", "first"); });
    std::this_thread::sleep_for(milliseconds(200));  // the first trace now waits for the pipe's writer
    std::atomic<bool> fork_returned{false};
    std::thread writer([&] {
        wait_for_flag(fork_returned);
        const int pipe_end = open(domains.path().c_str(), O_WRONLY);
        write_text(pipe_end, "SlowlyConfigured stdout\n");
        close(pipe_end);
    });
    check_fork_during_read(fork_returned, "the environment's trace-domains file");
    writer.join();
    first.join();
}

/// The write end of `fifo`, opened once a reader has it open (PROMPT at most); -1 if none came.
int open_once_read(const std::string& fifo) {
    const auto deadline = Clock::now() + PROMPT;
    for (;;) {
        // Without a reader, a non-blocking open fails with ENXIO where a blocking one would wait.
        const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (end >= 0) {
            fcntl(end, F_SETFL, 0);
            return end;
        }
        if (errno != ENXIO || Clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
}

/// Whether the reader took all that was written to `pipe_end` (PROMPT at most): it is then within
/// its read, waiting for the rest.
bool all_taken(int pipe_end) {
    const auto deadline = Clock::now() + PROMPT;
    int unread = 0;
    while (ioctl(pipe_end, FIONREAD, &unread) == 0 && unread > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return ioctl(pipe_end, FIONREAD, &unread) == 0 && unread == 0;
}

void slow_builder_domains_file() {
    using common::diagnostics::tracing::TraceMode;
    using common::diagnostics::tracing::details::TraceConfiguration;
    // Rules from the environment would leave the builder's file unread.
    unsetenv("QEL_BASECALL_TRACE_CONFIG");
    const TempFifo domains;
    std::thread initialising([&domains] {
        common::diagnostics::tracing::context().with_trace_domains_file(domains.path()).initialise();
    });
    // The first rule at once, the second once the fork has returned: meanwhile initialise() has
    // read the first and waits for the rest. Waiting within the read, rather than to open the
    // pipe, is what a read under the rules' lock would hold the fork up for.
    std::atomic<bool> reading{false};
    std::atomic<bool> fork_returned{false};
    std::thread writer([&] {
        const int pipe_end = open_once_read(domains.path());
        write_text(pipe_end, "FirstRule stdout\n");
        reading = pipe_end >= 0 && all_taken(pipe_end);
        wait_for_flag(fork_returned);
        write_text(pipe_end, "SecondRule stderr\n");
        close(pipe_end);
    });
    check(wait_for_flag(reading), "the builder's initialise() read the first rule and waits for the rest");
    check_fork_during_read(fork_returned, "the builder's domains file");
    writer.join();
    tavik::test::returns_within(PROMPT, [&initialising] { initialising.join(); },
                                "the builder's initialise() once its domains file was written");
    const TraceConfiguration& configuration = TraceConfiguration::instance();
    check(configuration.get_domain_trace_mode("FirstRule") == TraceMode::stdout &&
                  configuration.get_domain_trace_mode("SecondRule") == TraceMode::stderr,
          "both rules of the builder's domains file count");
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::test::probe::run_named_case(argc, argv, "fork_gate_probe",
                                              {{"racing_writers", racing_writers},
                                               {"concurrent_forks", concurrent_forks},
                                               {"stuck_record", stuck_record},
                                               {"inside_record", inside_record},
                                               {"slow_trace_config", slow_trace_config},
                                               {"slow_builder_domains_file", slow_builder_domains_file}});
}
