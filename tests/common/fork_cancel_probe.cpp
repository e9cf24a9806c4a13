// fork_cancel_probe: threads cancelled (deferred, pthread_cancel's default) while they wait at the
// library's fork gate. The process must live, and afterwards the gate must count only what is
// held: with nothing else running, a fork is prompt and its child's own warning is written.
//
//   fork_cancel_probe fork_waiting
//     The gate is held; a thread forks, and is cancelled while its fork waits for the hold. The
//     fork completes and its child ends with 0; the thread acts on the cancellation afterwards
//     (the gate's wait, inside a fork handler, which may not unwind, once acted on it: the
//     process ended by SIGABRT).
//   fork_cancel_probe records_waiting
//     The gate is held and a fork waits for it; ten threads start a warning each, which waits for
//     that fork, and are cancelled there (a cancellation acted on in that wait once left each
//     record's hold counted for good: every later fork waited the gate's whole bound, and its
//     child dropped its own records).
//
// A cancelled thread acts on its cancellation only where its body has returned (the writes of its
// records are no cancellation points here): AddressSanitizer misreports a thread that was unwound
// through instrumented frames by its cancellation as it ends, and a cancellation acted on within
// a write to std::cerr leaves the stream bad, as the C++ streams do.
//
// Says each check on standard output ("check: ...: ok" or "FAILED"); exit code 0 when all held,
// 1 when one failed (at once, if a thread could not be joined), 2 on misuse.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/logging/logger_options.h"
#include "common/process/fork_gate.h"
#include "tests/support/bounded_call.h"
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

/// How long a child, a thread or a flag may take where it should be at once; generous for busy
/// machines.
constexpr milliseconds PROMPT{5000};
/// Time for a started thread to reach its wait at the gate; far below the gate's bound.
constexpr milliseconds SETTLE{100};

/// The library's log records go to standard error, which goes to a file read back at the end.
class RecordsFile {
public:
    RecordsFile() : m_file("fork_cancel_probe") {
        common::logging::LoggerOptionsUtils::SetDefaultLogOptions();  // warnings to standard error
        // A first record on this thread alone: the logging library's one-time set-ups, whose
        // guards are in its own (uninstrumented) code, are then made before threads log at once.
        TAVIK_LOG_WARNING << "the probe logs";
    }

    bool holds(const std::string& line) const { return m_file.text().find(line) != std::string::npos; }

private:
    tavik::test::StandardErrorFile m_file;
};

/// A thread that can be cancelled: a plain POSIX thread running `body`, joined by its owner. It
/// acts on a cancellation that came meanwhile once `body` has returned, if not before.
class CancellableThread {
public:
    explicit CancellableThread(std::function<void()> body) : m_body(std::move(body)) {
        if (pthread_create(&m_thread, nullptr, &run, &m_body) != 0) {
            say("no thread");
            std::exit(2);
        }
    }
    ~CancellableThread() {
        if (!m_joined) {
            join_cancelled();
        }
    }
    CancellableThread(const CancellableThread&) = delete;
    CancellableThread& operator=(const CancellableThread&) = delete;

    void cancel() { pthread_cancel(m_thread); }

    /// Joins the thread (PROMPT at most, or the probe ends failed); whether it ended by its
    /// cancellation.
    bool join_cancelled() {
        void* result = nullptr;
        tavik::test::returns_within(PROMPT, [this, &result] { pthread_join(m_thread, &result); }, "a thread's end");
        m_joined = true;
        return result == PTHREAD_CANCELED;
    }

private:
    static void* run(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        pthread_testcancel();
        return nullptr;
    }

    std::function<void()> m_body;
    pthread_t m_thread{};
    bool m_joined = false;
};

/// Standard error's writes, to its file descriptor, with the thread's cancellation held off.
void write_not_cancelled(const char* text, std::size_t size) {
    int before = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before);
    (void)!write(STDERR_FILENO, text, size);
    pthread_setcancelstate(before, &before);
}

/// Waits until `flag` is set, PROMPT at most; whether it was.
bool wait_for(const std::function<bool()>& flag) {
    const auto deadline = Clock::now() + PROMPT;
    while (!flag() && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    return flag();
}

bool quiet_fork() { return tavik::test::quiet_fork(PROMPT); }

/// With nothing else running, a fork must be prompt, far within the gate's bound (a hold left
/// counted keeps it the whole bound), and its child's own warning must be written (a fork past
/// the bound leaves a child that drops its records).
void check_gate_holds_nothing(const RecordsFile& records) {
    const std::string warning = "the own warning of a child forked afterwards";
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        TAVIK_LOG_WARNING << warning;
        _exit(0);
    }
    const long took = ms_since(start);
    const int status = child > 0 ? tavik::test::wait_for_child(child, PROMPT) : -2;
    const long bound_ms = std::chrono::duration_cast<milliseconds>(common::FORK_WAIT).count();
    check(took < bound_ms / 2, "a fork afterwards is prompt (" + std::to_string(took) + " ms; the bound is " +
                                       std::to_string(bound_ms) + " ms)");
    check(status == 0, "its child ended with 0 (ended with " + std::to_string(status) + ")");
    check(records.holds(warning), "its child's own warning was written");
}

void fork_waiting() {
    const RecordsFile records;
    const auto start = Clock::now();
    common::ForkHold hold;
    std::atomic<bool> forking{false};
    std::atomic<pid_t> child{-1};
    std::atomic<long> fork_returned_ms{-1};
    CancellableThread forker([&] {
        forking = true;
        const pid_t made = fork();
        if (made == 0) {
            _exit(0);
        }
        fork_returned_ms = ms_since(start);
        child = made;
    });
    check(wait_for([&] { return forking.load(); }), "the thread is about to fork");
    std::this_thread::sleep_for(SETTLE);  // its fork now waits at the gate for the hold
    forker.cancel();
    const long cancelled_ms = ms_since(start);
    std::this_thread::sleep_for(SETTLE);
    hold.end();
    check(forker.join_cancelled(), "the forking thread acted on its cancellation");
    check(fork_returned_ms > cancelled_ms, "the cancellation came while the fork waited at the gate (cancelled at " +
                                                   std::to_string(cancelled_ms) + " ms, the fork returned at " +
                                                   std::to_string(fork_returned_ms) + " ms)");
    const int status = child > 0 ? tavik::test::wait_for_child(child, PROMPT) : -2;
    check(status == 0, "the fork completed and its child ended with 0 (ended with " + std::to_string(status) + ")");
    check_gate_holds_nothing(records);
}

void records_waiting() {
    constexpr int LOGGERS = 10;
    const RecordsFile records;
    const tavik::test::StandardErrorBuffer writes(&write_not_cancelled);
    common::ForkHold hold;
    std::atomic<bool> forking{false};
    std::atomic<bool> forked{false};
    std::thread forker([&] {
        forking = true;
        forked = quiet_fork();
    });
    check(wait_for([&] { return forking.load(); }), "a thread is about to fork");
    std::this_thread::sleep_for(SETTLE);  // its fork now waits at the gate for the hold
    std::atomic<int> started{0};
    std::vector<std::unique_ptr<CancellableThread>> loggers;
    for (int i = 0; i < LOGGERS; ++i) {
        loggers.push_back(std::make_unique<CancellableThread>([&started] {
            ++started;
            TAVIK_LOG_WARNING << "a warning whose thread is cancelled at the gate";
        }));
    }
    check(wait_for([&] { return started == LOGGERS; }), "the warnings are started");
    std::this_thread::sleep_for(SETTLE);  // they now wait at the gate for the fork
    check(!forked, "the fork still waits for the hold");
    for (auto& logger : loggers) {
        logger->cancel();
    }
    hold.end();
    int cancelled = 0;
    for (auto& logger : loggers) {
        cancelled += logger->join_cancelled() ? 1 : 0;
    }
    tavik::test::returns_within(PROMPT, [&forker] { forker.join(); }, "the fork the warnings waited for");
    check(forked, "the fork the warnings waited for completed and its child ended with 0");
    check(cancelled == LOGGERS, "every logging thread acted on its cancellation (" + std::to_string(cancelled) +
                                        " of " + std::to_string(LOGGERS) + ")");
    check_gate_holds_nothing(records);
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::test::probe::run_named_case(argc, argv, "fork_cancel_probe",
                                              {{"fork_waiting", fork_waiting}, {"records_waiting", records_waiting}});
}
