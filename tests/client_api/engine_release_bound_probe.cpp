// engine_release_bound_probe: one connection waiting out its reconnect window on its way out while
// another client keeps replacing connections from its handler, in a process of its own (the first
// connection is still ending when the process exits, and nothing at exit may wait for it).
//
//   engine_release_bound_probe X_SERVER Y_SERVER RUN_MS
//
// Client X connects to X_SERVER, the test's stand-in, which the test stops once X is connected;
// X's handler destroys X at the first sign of the lost server, so X's connection ends on a release
// thread whose join waits for the worker's reconnect window (300 s, well past the run). Client Y's
// server Y_SERVER refuses every registration; Y's handler reconnects 100 ms after each error. After
// a warm-up the probe samples its threads (/proc/self/task) and descriptors (/proc/self/fd) for
// RUN_MS and checks that neither grows past a few connections' worth over its level at the start
// of the run, that the memory the process reserves (VmSize) grows by no more than the stacks of
// those spare threads and a part of a stack per reconnect (every release thread joined: an ended
// thread still unjoined no longer counts among the threads, but keeps its stack), and that Y
// reconnected at a steady rate meanwhile. Every phase and check is said on standard output; the
// exit code is 0 when every check held, and one of the probe exit codes of client_lifetime_cells.h
// otherwise.
#include <dirent.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/connection_threads.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/thread_names.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::check;
using client_lifetime::give_up;
using client_lifetime::poll_until;
using client_lifetime::say;
using tavik::ConnectionStatus;
using tavik::Result;
using tavik::TavikClient;
using Clock = std::chrono::steady_clock;

/// X's reconnect window (the default): X's connection is still ending long after the run, and
/// after the test's wait for this process.
constexpr std::uint32_t X_RECONNECT_WINDOW_S = 300;
/// How long Y's handler waits after an error before it reconnects.
constexpr std::chrono::milliseconds RECONNECT_PAUSE{100};
/// Y's reconnects before the run starts: its connections come and go by then.
constexpr int WARM_UP_RECONNECTS = 5;
/// Y's fewest reconnects per second of the run. Each takes the pause and a refused registration
/// (some tens of ms; a few hundred under a sanitizer on a busy machine), so this is well below
/// what Y does, and well above an idling client.
constexpr int MIN_RECONNECTS_PER_S = 2;
/// The memory the process may reserve for each reconnect of the run, beyond the stacks of its
/// spare threads, as a fraction of a thread stack: slack for allocators that reserve in steps as
/// threads come and go (an emulator running a cross build's probe has its own, which the probe's
/// one-arena setting does not reach: 64 MiB now and then). A release thread left unjoined keeps a
/// whole stack with every reconnect.
constexpr long STACK_PARTS_PER_RECONNECT = 4;
/// How often the run samples the process.
constexpr std::chrono::milliseconds SAMPLE_EVERY{50};
/// How many connections' worth, a release thread each included, the process may hold beyond its
/// level at the start of the run. Y's handler makes the next connection while the one it replaces
/// still runs (its notifier is the thread running that handler call), and the replaced one then
/// ends on a release thread of its own: a reconnect briefly holds about one connection and one
/// thread more than before and after it (at most 7 threads and 7 descriptors in our runs, where
/// one connection holds 4 threads and 7 descriptors). The rest is slack for samples that catch
/// threads on their way out. Connections that queue instead of ending add a connection's worth with every
/// reconnect, several a second.
constexpr int SPARE_CONNECTIONS = 3;

std::chrono::milliseconds step_wait() { return tavik::test::scaled(std::chrono::milliseconds(20000)); }

void wait_step(const std::atomic<bool>& flag, const std::string& what) {
    if (!poll_until(step_wait(), [&] { return flag.load(); })) {
        give_up(client_lifetime::CHECK_FAILED, "timed out waiting for " + what);
    }
}

/// The process's open descriptors (the one listing them included).
int descriptors() {
    int count = 0;
    DIR* const folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        give_up(client_lifetime::SETUP_FAILED, "/proc/self/fd cannot be listed");
    }
    while (const dirent* entry = readdir(folder)) {
        count += entry->d_name[0] == '.' ? 0 : 1;
    }
    closedir(folder);
    return count;
}

/// The address space the process reserves, in KiB (VmSize).
long reserved_kib() {
    std::ifstream status("/proc/self/status");
    const std::string key = "VmSize:";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    give_up(client_lifetime::SETUP_FAILED, "/proc/self/status tells no VmSize");
}

/// The stack a new thread reserves by default, in KiB: what the library's threads get (the
/// RLIMIT_STACK soft limit, unless that is unlimited).
long thread_stack_kib() {
    pthread_attr_t defaults;
    std::size_t size = 0;
    if (pthread_getattr_default_np(&defaults) != 0) {
        give_up(client_lifetime::SETUP_FAILED, "the default thread attributes cannot be read");
    }
    const int read = pthread_attr_getstacksize(&defaults, &size);
    pthread_attr_destroy(&defaults);
    if (read != 0 || size == 0) {
        give_up(client_lifetime::SETUP_FAILED, "the default thread stack size cannot be read");
    }
    return static_cast<long>(size / 1024);
}

/// What the process holds at one moment.
struct Usage {
    int threads = 0;
    int descriptors = 0;
    long reserved_kib = 0;
};

Usage usage_now() { return {static_cast<int>(tavik::test::thread_names().size()), descriptors(), reserved_kib()}; }

std::string text_of(const Usage& usage) {
    return std::to_string(usage.threads) + " threads, " + std::to_string(usage.descriptors) + " descriptors, " +
           std::to_string(usage.reserved_kib / 1024) + " MiB reserved";
}

/// What main and the handlers tell each other. Static storage, constant-initialised, never
/// destroyed: X's connection is still ending while the process exits.
std::atomic<bool> g_x_destroyed{false};    // X's handler has destroyed X
std::atomic<bool> g_stop{false};           // main: Y's handler stops reconnecting
std::atomic<int> g_reconnects{0};          // Y's reconnects (connects from its handler)
std::atomic<int> g_connects_accepted{0};   // those of them that answered success

/// Makes client X, connected to `server`; its handler destroys it through `holder` once the
/// server is lost, so that its connection ends on a release thread, waiting out its window.
void connect_x(std::unique_ptr<TavikClient>& holder, const std::string& server) {
    holder = std::make_unique<TavikClient>(server, client_test::CONFIG, "", false);
    // A short request time-out: X hears of the lost server soon after the test stops it.
    vorn::data_wrappers::Metadata params = client_test::quick_error_params();
    params.insert("reconnect_timeout", X_RECONNECT_WINDOW_S);
    if (holder->set_params(params) != Result::success ||
        holder->set_state_change_handler([&holder](ConnectionStatus previous, ConnectionStatus status, std::string) {
            // The first change after connected that is neither an error nor a disconnection: the
            // worker lost the server and has begun its connection attempts.
            if (previous == ConnectionStatus::connected && status != ConnectionStatus::error &&
                status != ConnectionStatus::disconnected && !g_x_destroyed) {
                holder.reset();
                g_x_destroyed = true;
            }
        }) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "client X refused its set-up");
    }
    const Result connected = holder->connect();
    if (connected != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "X's connect answered " + tavik::to_string(connected));
    }
}

/// Makes client Y, whose handler reconnects after every error until g_stop, and starts it
/// against `server`, which refuses every registration.
std::unique_ptr<TavikClient> start_y(const std::string& server) {
    auto y = std::make_unique<TavikClient>(server, client_test::CONFIG, "", false);
    if (y->set_params(client_test::test_params()) != Result::success ||
        y->set_state_change_handler([self = y.get()](ConnectionStatus previous, ConnectionStatus status, std::string) {
            if (previous == ConnectionStatus::error || status != ConnectionStatus::error || g_stop) {
                return;
            }
            std::this_thread::sleep_for(RECONNECT_PAUSE);
            self->disconnect();
            // Its error comes in the next handler call, once this one has returned.
            if (self->connect() == Result::success) {
                ++g_connects_accepted;
            }
            ++g_reconnects;
        }) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "client Y refused its set-up");
    }
    const Result first = y->connect();
    say("phase: Y's first connect answered " + tavik::to_string(first));
    return y;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::atoi(argv[3]) <= 0) {
        say("usage: engine_release_bound_probe X_SERVER Y_SERVER RUN_MS");
        return client_lifetime::SETUP_FAILED;
    }
    const std::chrono::milliseconds run(std::atoi(argv[3]));
    // glibc gives a thread that allocates while every arena is taken an arena of its own, 64 MiB
    // reserved for good, as many as the most such threads ever at once: with one arena, the memory
    // reserved shows the threads' stacks without those steps. (The sanitizers' own allocators
    // ignore this; they reserve their space up front.)
    static_cast<void>(mallopt(M_ARENA_MAX, 1));
    const long stack_kib = thread_stack_kib();

    const auto before_x = tavik::test::thread_names();
    const Usage idle = usage_now();
    std::unique_ptr<TavikClient> x;
    connect_x(x, argv[1]);
    // What one live connection costs: its threads (worker, notifier, messaging) and descriptors.
    const int connection_threads = static_cast<int>(client_test::connection_threads_since(before_x).size());
    const int connection_descriptors = descriptors() - idle.descriptors;
    say("phase: X connected; one connection holds " + std::to_string(connection_threads) + " threads and " +
        std::to_string(connection_descriptors) + " descriptors");
    wait_step(g_x_destroyed, "X's handler to destroy X once its server was lost");
    say("phase: X destroyed in its handler; its connection waits out its reconnect window");

    std::unique_ptr<TavikClient> y = start_y(argv[2]);
    if (!poll_until(step_wait(), [] { return g_reconnects >= WARM_UP_RECONNECTS; })) {
        give_up(client_lifetime::CHECK_FAILED, "Y did not reconnect " + std::to_string(WARM_UP_RECONNECTS) + " times");
    }

    const Usage start = usage_now();
    const int reconnects_at_start = g_reconnects;
    const auto run_start = Clock::now();
    say("phase: the run starts with " + text_of(start));
    Usage most = start;
    Usage last = start;
    while (Clock::now() - run_start < run) {
        std::this_thread::sleep_for(SAMPLE_EVERY);
        last = usage_now();
        most.threads = std::max(most.threads, last.threads);
        most.descriptors = std::max(most.descriptors, last.descriptors);
        most.reserved_kib = std::max(most.reserved_kib, last.reserved_kib);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - run_start).count();
    const int reconnects = g_reconnects - reconnects_at_start;
    say("phase: the run ends with " + text_of(last) + " (most: " + text_of(most) + ")");

    // A connection ending on a release thread holds that thread as well as its own.
    const int thread_margin = SPARE_CONNECTIONS * (connection_threads + 1);
    const int descriptor_margin = SPARE_CONNECTIONS * connection_descriptors;
    // Each of those threads reserves a stack (the few freed stacks glibc keeps for reuse fit in
    // that too), and each reconnect a part of one at most. Release threads that ended unjoined,
    // a whole stack each, break that bound once the reconnects are a third more than the spare
    // threads (20 for 15); the rate checked below makes at least 30 in the test's run.
    const long reserved_margin_kib = thread_margin * stack_kib + reconnects * stack_kib / STACK_PARTS_PER_RECONNECT;
    const long reserved_growth_kib = last.reserved_kib - start.reserved_kib;
    check(most.threads <= start.threads + thread_margin,
          "the threads stayed within " + std::to_string(thread_margin) + " of the run's start (" +
                  std::to_string(start.threads) + ", at most " + std::to_string(most.threads) + ")");
    check(most.descriptors <= start.descriptors + descriptor_margin,
          "the descriptors stayed within " + std::to_string(descriptor_margin) + " of the run's start (" +
                  std::to_string(start.descriptors) + ", at most " + std::to_string(most.descriptors) + ")");
    check(reserved_growth_kib <= reserved_margin_kib,
          "the memory reserved grew by at most the stacks of " + std::to_string(thread_margin) + " threads and 1/" +
                  std::to_string(STACK_PARTS_PER_RECONNECT) + " of a stack per reconnect (" +
                  std::to_string(stack_kib / 1024) + " MiB a stack: " + std::to_string(reserved_margin_kib / 1024) +
                  " MiB; it grew by " + std::to_string(reserved_growth_kib / 1024) + " MiB over " +
                  std::to_string(reconnects) + " reconnects)");
    check(reconnects >= MIN_RECONNECTS_PER_S * seconds,
          "Y reconnected at least " + std::to_string(MIN_RECONNECTS_PER_S) + " times a second (" +
                  std::to_string(reconnects) + " in " + std::to_string(seconds) + " s)");
    check(g_connects_accepted == 0, "every connect of Y was refused");

    g_stop = true;
    // Y's destruction waits for its handler call in progress, and joins its current connection.
    y.reset();
    check(tavik::test::threads_named("engine_release") >= 1 && tavik::test::threads_named("client_worker") >= 1,
          "X's connection is still ending as main returns (its worker and release thread run)");
    say("phase: main returns");
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : 0;
}
