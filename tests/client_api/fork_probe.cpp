// fork_probe: a process that has made a client and then forks; the child ends in one of several
// ways with the client it inherited alive, or calls it, or uses a client of its own; then the
// parent goes on with its client.
//
//   fork_probe INHERITED CHILD SERVER
//
// INHERITED is the state of the parent's client at the fork (fork_cells.h): never connected,
// connected and idle, reads in flight (the test's stand-in holds back the first called read), or a
// slow handler call in progress. CHILD is what the child
// does: return from main (the client a local of main), std::exit (the client held by a global),
// destroy the client and return, call every method of the client (each must answer as a client
// without a connection that cannot connect, at once), or make a client of its own, pass reads and
// collect them, reconnect it from its handler and destroy it. The parent waits for the child
// within a bound, then passes reads, collects every read passed before and after the fork, each
// called as the stand-in calls it, and disconnects. Every phase and check is said on standard
// output; the exit code is 0 when every check held, and one of the probe exit codes of
// client_lifetime_cells.h otherwise.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/fork_cells.h"
#include "tests/client_api/fork_checks.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/child_end.h"
#include "tests/support/thread_names.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::check;
using client_lifetime::give_up;
using client_lifetime::poll_until;
using client_lifetime::say;
using fork_cells::Child;
using fork_cells::Inherited;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Result;
using tavik::TavikClient;

using fork_checks::scaled_ms;
using fork_checks::step_wait;

/// How long the slow handler call of the parent's client sleeps: the fork comes during it.
std::chrono::milliseconds slow_call() { return scaled_ms(2000); }
/// The longest an inherited client's answer may take: at once, not a time-out's worth.
std::chrono::milliseconds prompt() { return scaled_ms(1000); }
/// How long the parent lets its threads settle before it forks (well under the stand-in's delay of
/// the first called read, so that the reads are still out): a thread caught at the fork inside the
/// instrumented builds' allocator, starting up say, leaves that allocator's lock taken in the child.
std::chrono::milliseconds settle() { return scaled_ms(200); }

/// Reads of the parent before the fork, of the parent after it, of the child's own client.
constexpr std::uint64_t BEFORE_FORK = 1;
constexpr std::uint64_t AFTER_FORK = 101;
constexpr std::uint64_t CHILDS_OWN = 201;
constexpr std::uint64_t READS = 20;
constexpr std::uint64_t SAMPLES = 2000;
using client_test::STRIDE;

std::string g_server;
/// The inherited client of the child that ends with std::exit: exit destroys it.
std::unique_ptr<TavikClient> g_exit_holds;
/// The parent's slow handler call has begun.
std::atomic<bool> g_slow_call_began{false};

std::unique_ptr<TavikClient> made_client(TavikClient::StateChangeHandler handler = nullptr) {
    auto client = std::make_unique<TavikClient>(g_server, client_test::CONFIG, "", false);
    if (client->set_params(client_test::test_params()) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "parameters refused");
    }
    if (handler && client->set_state_change_handler(std::move(handler)) != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "handler refused");
    }
    return client;
}

void connect(TavikClient& client, const std::string& who) {
    const Result result = client.connect();
    if (result != Result::success) {
        give_up(client_lifetime::SETUP_FAILED,
                who + " did not connect (" + tavik::to_string(result) + "): " + client.get_error_message());
    }
}

void pass_reads(TavikClient& client, std::uint64_t first, const std::string& who) {
    for (std::uint64_t tag = first; tag < first + READS; ++tag) {
        tavik::Read read = client_test::make_read(tag, SAMPLES);
        if (client.pass_read(read, static_cast<std::uint32_t>(step_wait().count())) != PassReadResult::success) {
            give_up(client_lifetime::SETUP_FAILED, who + ": read " + std::to_string(tag) + " refused");
        }
    }
}

/// Collects until the reads with the tags `firsts` start READS runs of have all come, and checks
/// that each came once, called as the stand-in calls it.
void check_collected(TavikClient& client, const std::vector<std::uint64_t>& firsts, const std::string& who) {
    std::multiset<std::uint64_t> seen;
    bool all_called = true;
    const bool came = poll_until(step_wait(), [&] {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        for (const auto& group : groups) {
            for (const tavik::Read& read : group) {
                const std::uint64_t tag = read.get_read_tag();
                const auto expected = client_test::expected_call(client_test::read_id_of(tag),
                                                                 client_test::signal_of(tag, SAMPLES),
                                                                 STRIDE);
                all_called = all_called && client_test::sequence_of(read) == expected.sequence;
                seen.insert(tag);
            }
        }
        return seen.size() >= firsts.size() * READS;
    });
    std::multiset<std::uint64_t> wanted;
    for (const std::uint64_t first : firsts) {
        for (std::uint64_t tag = first; tag < first + READS; ++tag) {
            wanted.insert(tag);
        }
    }
    check(came && seen == wanted, who + ": every read passed came back once");
    check(all_called, who + ": every read came back called as the stand-in calls it");
}

/// A client of the child's own: connects, passes reads and collects them; once disconnected, its
/// handler connects it again, so that the replaced connection ends on the child's own release
/// thread; then it is destroyed. Whether all of it held.
bool own_client_works() {
    std::unique_ptr<TavikClient> own;
    std::atomic<bool> reconnect{false};
    std::atomic<bool> reconnected{false};
    own = made_client([&](ConnectionStatus, ConnectionStatus status, const std::string&) {
        if (status == ConnectionStatus::disconnected && reconnect.exchange(false)) {
            reconnected = own->connect() == Result::success;
        }
    });
    connect(*own, "the child's client");
    reconnect = true;
    own->disconnect();
    check(poll_until(step_wait(), [&] { return reconnected.load(); }), "child: the handler reconnected its client");
    pass_reads(*own, CHILDS_OWN, "child");
    check_collected(*own, {CHILDS_OWN}, "child");
    own.reset();
    // The connection let go in the handler has ended, and its release thread has been joined.
    check(poll_until(step_wait(), [] {
              for (const auto& thread : tavik::test::thread_names()) {
                  if (thread.second == "engine_release") {
                      return false;
                  }
              }
              return true;
          }),
          "child: the release thread of the replaced connection ended");
    return !client_lifetime::any_check_failed();
}

/// The child's part; returns its exit code (std::exit in the exit cell).
int run_child(Child child, std::unique_ptr<TavikClient>& inherited) {
    say("child: " + std::string(fork_cells::name_of(child)));
    switch (child) {
    case Child::returns_from_main:
        break;
    case Child::exits_with_a_global:
        g_exit_holds = std::move(inherited);
        std::exit(fork_cells::CHILD_EXIT_CODE);
    case Child::destroys_it:
        inherited.reset();
        break;
    case Child::calls_it:
        check(fork_checks::inherited_client_answers(*inherited, CHILDS_OWN, prompt()),
              "child: the inherited client answers at once, unconnected");
        break;
    case Child::uses_its_own:
        own_client_works();
        break;
    }
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : fork_cells::CHILD_EXIT_CODE;
}

/// Waits for the child within the bound; its exit status, or gives up (killing it) when it hangs.
int child_status(pid_t child) {
    const int status = tavik::test::wait_for_child(child, step_wait());
    if (status == tavik::test::CHILD_HUNG) {
        give_up(client_lifetime::CHECK_FAILED, "the child hung");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        give_up(client_lifetime::SETUP_FAILED, "usage: fork_probe INHERITED CHILD SERVER");
    }
    const auto inherited_state = fork_cells::inherited_named(argv[1]);
    const auto child = fork_cells::child_named(argv[2]);
    if (!inherited_state || !child) {
        give_up(client_lifetime::SETUP_FAILED, "unknown cell");
    }
    g_server = argv[3];

    std::unique_ptr<TavikClient> client = made_client([](ConnectionStatus, ConnectionStatus status,
                                                         const std::string&) {
        if (status == ConnectionStatus::connected && !g_slow_call_began.exchange(true)) {
            std::this_thread::sleep_for(slow_call());
        }
    });
    if (*inherited_state != Inherited::never_connected) {
        connect(*client, "the parent's client");
    }
    if (*inherited_state == Inherited::reads_in_flight) {
        pass_reads(*client, BEFORE_FORK, "parent");
    } else if (*inherited_state == Inherited::handler_call) {
        check(poll_until(step_wait(), [] { return g_slow_call_began.load(); }), "parent: the slow handler call began");
    }
    std::this_thread::sleep_for(settle());
    if (*inherited_state == Inherited::reads_in_flight) {
        check(client->num_completed_reads() == 0, "parent: no read is back yet");
    }
    say("forking with the client " + std::string(fork_cells::name_of(*inherited_state)));
    const pid_t pid = fork();
    if (pid < 0) {
        give_up(client_lifetime::SETUP_FAILED, "no fork");
    }
    if (pid == 0) {
        return run_child(*child, client);
    }

    const int status = child_status(pid);
    check(status == fork_cells::CHILD_EXIT_CODE,
          "parent: the child ended with its own code (" + std::to_string(status) + ")");
    if (*inherited_state == Inherited::never_connected) {
        connect(*client, "the parent's client");
    }
    pass_reads(*client, AFTER_FORK, "parent");
    std::vector<std::uint64_t> firsts{AFTER_FORK};
    if (*inherited_state == Inherited::reads_in_flight) {
        firsts.push_back(BEFORE_FORK);
    }
    check_collected(*client, firsts, "parent");
    check(client->disconnect() == Result::success, "parent: disconnected");
    client.reset();
    say("parent: done");
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : 0;
}
