// client_exit_churn_probe: main returns while many threads keep making clients, setting their
// parameters and destroying them, so that the process's exit meets those threads in every step
// of a client's life, and above all in set_params, whose client name becomes the trace-file id.
// Nothing stops the threads, as in an application whose main returns while other threads still
// use clients: the exit must end the process with main's code, 0, whatever they are doing.
//
//   client_exit_churn_probe [SERVER]
//
// With SERVER (the test's stand-in), a few of the threads also connect each client before
// destroying it, so that connections' threads (worker, notifier, the messaging library's own)
// run across the exit too. Exit codes other than 0: 2 for a wrong call or a refused niceness, 4
// when the threads did not get under way in time (sanitizers use 1, 23 and 66).
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "common/never_destroyed.h"
#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/wait.h"

namespace {

constexpr int THREADS = 20;
// set_params calls per client: most of a thread's time goes to them, so that the exit is most
// likely to meet one.
constexpr int SETS_PER_CLIENT = 50;
// With a server, one thread in this many connects each of its clients before destroying it:
// connections start and end across the exit while the other threads set parameters.
constexpr int CONNECTING_EVERY = 4;
// How much nicer than the test the probe's threads are: tests running beside it come first.
constexpr int NICENESS = 10;
// Never contacted: a client without a server never connects.
constexpr const char* NO_SERVER = "127.0.0.1:1";

// Threads that have been round their loop once: every object a round uses has been made.
// Trivially destructible: the threads count on while the exit destroys the static objects.
std::atomic<int> g_threads_under_way{0};

void churn(int index, const std::string& server) {
    const bool connects = !server.empty() && index % CONNECTING_EVERY == 0;
    const vorn::data_wrappers::Metadata set_up = client_test::test_params();
    // The client name alone, again and again: little else for set_params to do.
    vorn::data_wrappers::Metadata name;
    name.insert("client_name", "exit_churn_" + std::to_string(index));
    for (bool first = true;; first = false) {
        tavik::TavikClient client(connects ? server : NO_SERVER, client_test::CONFIG, "", false);
        client.set_params(set_up);
        for (int set = 0; set < SETS_PER_CLIENT; ++set) {
            client.set_params(name);
        }
        if (connects) {
            client.connect();
        }
        if (first) {
            g_threads_under_way.fetch_add(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        return 2;
    }
    const std::string server = argc == 2 ? argv[1] : "";
    // Inherited by every thread made from here on: twenty busy threads would otherwise starve
    // the tests running beside the probe, while among themselves they keep their chances.
    errno = 0;
    if (::nice(NICENESS) == -1 && errno != 0) {
        return 2;
    }
    {
        // One client's life on this thread first makes the library's process-wide objects: what
        // is under test is the exit, not twenty threads making them at once (where the logging
        // library's own once-only set-up is hidden from ThreadSanitizer).
        tavik::TavikClient first(NO_SERVER, client_test::CONFIG, "", false);
        first.set_params(client_test::test_params());
    }
    // A messaging context for the whole process: each connection's own context then never ends
    // the messaging library's network set-up, which its multicast transport library sets up and
    // tears down unguarded when contexts of several threads begin and end at once (a fault of
    // its own, not the exit's).
    static common::NeverDestroyed<zmq::context_t> network;
    for (int index = 0; index < THREADS; ++index) {
        // Never joined: the exit has to cope with threads nobody stops. Each has its own copy of
        // the address, as main's locals are gone once it returns.
        std::thread(churn, index, server).detach();
    }
    const bool under_way =
            client_lifetime::poll_until(tavik::test::generous_wait(), [] { return g_threads_under_way.load() == THREADS; });
    return under_way ? 0 : 4;
}
