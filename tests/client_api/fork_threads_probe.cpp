// fork_threads_probe: forks that do not come from a quiet main thread, or come again and again.
//
//   fork_threads_probe CELL SERVER SLOW_SERVER
//
// CELL (fork_threads_cells.h):
// - side_thread_amid_calls: while threads pass reads into the full queue of a client of a slow
//   server, finish another, collect from a third that streams, query the server and destroy
//   connected clients, a side thread forks, a few times;
// - in_handler: a client's state-change handler forks, and the child goes on on that thread;
// - grandchild: the child makes a client, passes reads and forks again; the grandchild inherits
//   clients of both generations; the child then collects its reads;
// - loop_while_streaming: the parent forks again and again while two threads stream reads through
//   its client and collect them;
// - amid_logging: the parent forks again and again while its threads log (refused reads, connects)
//   and set parameters; children that only exit end at once, the others set up and connect a client
//   of their own (which logs too) and exit with it connected;
// - in_handler_returning: a client's state-change handler forks, and the child returns from the
//   handler: the child then exits with status 0;
// - in_handler_returning_traced: the same with tracing on, after the child has made, used and
//   destroyed a client of its own and destroyed the one it inherited (its own tracing worker
//   then runs beside it);
// - amid_first_client: in fresh processes, forks while another thread makes the process's first
//   client, with tracing on; each child makes and uses a client of its own.
// Every child calls each client it inherited (each answers at once, as a client without a
// connection), and most make a client of their own that connects, is reconnected from its handler,
// basecalls reads and is destroyed or left connected at exit. Children end with std::exit, _exit
// or by destroying what they inherited first. The parent waits for each child within a bound,
// then checks that its clients go on: every read it passed comes back once. Every phase and check
// is said on standard output; exit code 0 when every check held, one of the probe exit codes of
// client_lifetime_cells.h otherwise.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavik/server_query.h"
#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/fork_checks.h"
#include "tests/client_api/fork_threads_cells.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/child_end.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::check;
using client_lifetime::give_up;
using client_lifetime::poll_until;
using client_lifetime::say;
using fork_threads::Cell;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Result;
using tavik::TavikClient;

using fork_checks::scaled_ms;
using fork_checks::step_wait;

/// The longest all the calls on an inherited client may take together.
std::chrono::milliseconds prompt() { return scaled_ms(1000); }

constexpr std::uint64_t SAMPLES = 2000;
/// Tags the children's calls on inherited clients use; their own clients' reads start at OWN.
constexpr std::uint64_t INHERITED_CALLS = 900000;
constexpr std::uint64_t OWN = 800000;

std::string g_server;
std::string g_slow_server;
/// A child's own client left connected when the child ends.
std::unique_ptr<TavikClient> g_left_connected;

using Clients = std::vector<std::unique_ptr<TavikClient>>;

std::unique_ptr<TavikClient> made_client(const std::string& server, TavikClient::StateChangeHandler handler = nullptr,
                                         std::uint32_t max_reads_queued = 0, bool warn_bad_reads = false) {
    auto client = std::make_unique<TavikClient>(server, client_test::CONFIG, "", warn_bad_reads);
    vorn::data_wrappers::Metadata params = client_test::test_params();
    if (max_reads_queued != 0) {
        params.insert("max_reads_queued", max_reads_queued);
    }
    if (client->set_params(params) != Result::success ||
        (handler && client->set_state_change_handler(std::move(handler)) != Result::success)) {
        give_up(client_lifetime::SETUP_FAILED, "a client refused its set-up");
    }
    return client;
}

std::unique_ptr<TavikClient> connected_client(const std::string& server, std::uint32_t max_reads_queued = 0) {
    auto client = made_client(server, nullptr, max_reads_queued);
    if (client->connect() != Result::success) {
        give_up(client_lifetime::SETUP_FAILED, "a client did not connect: " + client->get_error_message());
    }
    return client;
}

/// Passes `count` reads from tag `first` on; whether all were taken.
bool passed(TavikClient& client, std::uint64_t first, std::uint64_t count, std::uint64_t samples = SAMPLES) {
    bool all = true;
    for (std::uint64_t tag = first; tag < first + count; ++tag) {
        tavik::Read read = client_test::make_read(tag, samples);
        all = client.pass_read(read, static_cast<std::uint32_t>(step_wait().count())) == PassReadResult::success && all;
    }
    return all;
}

std::set<std::uint64_t> tags_from(std::uint64_t first, std::uint64_t count) {
    std::set<std::uint64_t> tags;
    for (std::uint64_t tag = first; tag < first + count; ++tag) {
        tags.insert(tag);
    }
    return tags;
}

/// Collects until every read of `wanted` has come (or the step's bound passed); whether each came
/// once. Reads of other tags (passed before) are dropped.
bool came_back_once(TavikClient& client, const std::set<std::uint64_t>& wanted) {
    std::multiset<std::uint64_t> seen;
    poll_until(step_wait(), [&] {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        for (const auto& group : groups) {
            for (const tavik::Read& read : group) {
                if (wanted.count(read.get_read_tag()) != 0) {
                    seen.insert(read.get_read_tag());
                }
            }
        }
        return seen.size() >= wanted.size();
    });
    return seen == std::multiset<std::uint64_t>(wanted.begin(), wanted.end());
}

/// Every client of `inherited` answers at once, unconnected.
bool inherited_clients_answer(const std::vector<TavikClient*>& inherited) {
    bool all = true;
    for (TavikClient* client : inherited) {
        all = fork_checks::inherited_client_answers(*client, INHERITED_CALLS, prompt()) && all;
    }
    return all;
}

/// A client of the child's own: connects; after the caller's disconnect its handler connects it
/// again (the connection let go there ends on the child's own release thread); it basecalls reads
/// from tag `first` on and names itself in the state report. Then it is destroyed, or left
/// connected for the child's end. Whether all of it held.
bool own_client_works(std::uint64_t first, bool leave_connected) {
    // Shared with the handler, which outlives this call when the client is left connected.
    struct Reconnect {
        std::atomic<bool> armed{false};
        std::atomic<bool> done{false};
        TavikClient* client = nullptr;
    };
    const auto reconnect = std::make_shared<Reconnect>();
    auto own = made_client(g_server, [reconnect](ConnectionStatus, ConnectionStatus status, const std::string&) {
        if (status == ConnectionStatus::disconnected && reconnect->armed.exchange(false)) {
            reconnect->done = reconnect->client->connect() == Result::success;
        }
    });
    reconnect->client = own.get();
    bool works = own->connect() == Result::success;
    reconnect->armed = true;
    works = works && own->disconnect() == Result::success;
    works = works && poll_until(step_wait(), [&] { return reconnect->done.load(); });
    works = works && passed(*own, first, 10) && came_back_once(*own, tags_from(first, 10));
    works = works && own->get_internal_state().find("TavikClient") != std::string::npos;
    if (leave_connected) {
        g_left_connected = std::move(own);
    }
    return works;
}

/// How a child ends, in turn.
enum class Ending { exit, underscore_exit, exit_after_destroying };

[[noreturn]] void end_child(Ending ending, bool held, Clients& inherited) {
    const int code = held ? fork_threads::CHILD_EXIT_CODE : client_lifetime::CHECK_FAILED;
    switch (ending) {
    case Ending::underscore_exit:
        _exit(code);
    case Ending::exit_after_destroying:
        inherited.clear();
        break;
    case Ending::exit:
        break;
    }
    std::exit(code);
}

Ending ending_of(int index) { return static_cast<Ending>(index % 3); }

/// Waits for the child within the bound; whether it ended with the child's code (a hung child is
/// killed and said so).
bool child_held(pid_t child, const std::string& who) {
    const int code = tavik::test::wait_for_child(child, step_wait() * 2);
    if (code == tavik::test::CHILD_HUNG) {
        say(who + " hung and was killed");
        return false;
    }
    if (code != fork_threads::CHILD_EXIT_CODE) {
        say(who + " ended with " + std::to_string(code));
    }
    return code == fork_threads::CHILD_EXIT_CODE;
}

std::vector<TavikClient*> pointers_to(const Clients& clients) {
    std::vector<TavikClient*> pointers;
    for (const auto& client : clients) {
        pointers.push_back(client.get());
    }
    return pointers;
}

// --- The cells ------------------------------------------------------------------------------------

void side_thread_amid_calls() {
    // 0: a full queue (two reads) of a slow server's client; 1: finishing on a slow server;
    // 2: streaming and collected in a tight loop; 3: never connected; then the clients to destroy.
    Clients clients;
    clients.push_back(connected_client(g_slow_server, 2));
    clients.push_back(connected_client(g_slow_server));
    clients.push_back(connected_client(g_server));
    clients.push_back(made_client(g_server));
    constexpr int TO_DESTROY = 6;
    Clients doomed;
    for (int i = 0; i < TO_DESTROY; ++i) {
        doomed.push_back(connected_client(g_server));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    busy.emplace_back([&] {
        for (std::uint64_t tag = 1; !stop; ++tag) {
            tavik::Read read = client_test::make_read(tag, SAMPLES);
            clients[0]->pass_read(read, static_cast<std::uint32_t>(scaled_ms(3000).count()));
        }
    });
    busy.emplace_back([&] {
        passed(*clients[1], 1, 8);
        clients[1]->finish(static_cast<std::uint64_t>(step_wait().count() / 1000));
    });
    busy.emplace_back([&] {
        for (std::uint64_t tag = 1; !stop; ++tag) {
            tavik::Read read = client_test::make_read(tag, 500);
            clients[2]->pass_read(read, 10);
            std::vector<std::vector<tavik::Read>> groups;
            clients[2]->get_completed_reads(groups);
        }
    });
    busy.emplace_back([&] {
        while (!stop) {
            tavik::server_query::ServerStatistics statistics;
            tavik::server_query::get_server_statistics(statistics, g_server, 2000);
        }
    });
    busy.emplace_back([&] {
        for (auto& client : doomed) {
            client.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) {
        std::thread side([&clients, i] {
            const pid_t pid = fork();
            if (pid == 0) {
                bool held = inherited_clients_answer(pointers_to(clients));
                held = own_client_works(OWN, i == 1) && held;
                end_child(ending_of(i), held, clients);
            }
            check(child_held(pid, "the child forked from a side thread"),
                  "child " + std::to_string(i) + " forked from a side thread amid calls ended with its code");
        });
        side.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    for (auto& thread : busy) {
        thread.join();
    }
    // The streaming client goes on.
    check(passed(*clients[2], 1000000, 20) && came_back_once(*clients[2], tags_from(1000000, 20)),
          "parent: the streaming client basecalls after the forks");
}

void in_handler() {
    Clients clients;
    clients.push_back(nullptr);  // the client whose handler forks
    clients.push_back(connected_client(g_server));
    std::atomic<pid_t> child{0};
    std::atomic<bool> forked{false};
    clients[0] = made_client(g_server, [&](ConnectionStatus, ConnectionStatus status, const std::string&) {
        if (status != ConnectionStatus::connected || forked.exchange(true)) {
            return;
        }
        const pid_t pid = fork();
        if (pid != 0) {
            child = pid;
            return;
        }
        // The child, on the handler's thread of a client it inherited.
        bool held = inherited_clients_answer(pointers_to(clients));
        // Destroys the client whose handler runs here, and another: neither is ended here.
        const auto start = std::chrono::steady_clock::now();
        clients.clear();
        held = std::chrono::steady_clock::now() - start < prompt() && held;
        held = own_client_works(OWN, true) && held;
        end_child(Ending::exit, held, clients);
    });
    check(clients[0]->connect() == Result::success, "parent: connected");
    check(poll_until(step_wait(), [&] { return child.load() != 0; }), "parent: the handler forked");
    check(child_held(child, "the child forked in a handler"), "the child forked in a handler ended with its code");
    check(passed(*clients[0], 1, 20) && came_back_once(*clients[0], tags_from(1, 20)),
          "parent: the client whose handler forked basecalls");
}

void grandchild() {
    Clients first;
    first.push_back(connected_client(g_server));
    check(passed(*first[0], 1, 10), "parent: reads passed before the forks");
    const pid_t pid = fork();
    if (pid == 0) {
        Clients second;
        second.push_back(connected_client(g_server));
        bool held = passed(*second[0], 100, 10);
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            bool grandchild_held = inherited_clients_answer({first[0].get(), second[0].get()});
            grandchild_held = own_client_works(OWN, false) && grandchild_held;
            // Ends by destroying both generations' clients.
            second.clear();
            end_child(Ending::exit_after_destroying, grandchild_held, first);
        }
        held = child_held(grandchild, "the grandchild") && held;
        held = came_back_once(*second[0], tags_from(100, 10)) && held;
        end_child(Ending::exit, held, first);
    }
    check(child_held(pid, "the child"), "the child and the grandchild ended with their code");
    check(came_back_once(*first[0], tags_from(1, 10)), "parent: the reads passed before the forks came back once");
}

void loop_while_streaming() {
    constexpr std::uint64_t READS = 1500;
    constexpr int MOST_FORKS = 30;
    Clients clients;
    clients.push_back(connected_client(g_server, 200));
    std::atomic<bool> all_passed{false};
    std::multiset<std::uint64_t> seen;
    std::thread passer([&] {
        passed(*clients[0], 1, READS, 400);
        all_passed = true;
    });
    std::thread collector([&] {
        poll_until(step_wait() * 4, [&] {
            std::vector<std::vector<tavik::Read>> groups;
            clients[0]->get_completed_reads(groups);
            for (const auto& group : groups) {
                for (const tavik::Read& read : group) {
                    seen.insert(read.get_read_tag());
                }
            }
            return seen.size() >= READS;
        });
    });
    int forks = 0;
    bool children_held = true;
    while (!all_passed && forks < MOST_FORKS) {
        const int index = forks++;
        const pid_t pid = fork();
        if (pid == 0) {
            bool held = inherited_clients_answer(pointers_to(clients));
            if (index % 4 == 1) {
                held = own_client_works(OWN, index % 8 == 1) && held;
            }
            end_child(ending_of(index), held, clients);
        }
        children_held = child_held(pid, "child " + std::to_string(index)) && children_held;
    }
    passer.join();
    collector.join();
    say("parent: forked " + std::to_string(forks) + " times while streaming");
    check(forks >= 2, "parent: forked while streaming");
    check(children_held, "every child forked while streaming ended with its code");
    const std::set<std::uint64_t> wanted = tags_from(1, READS);
    check(seen == std::multiset<std::uint64_t>(wanted.begin(), wanted.end()),
          "parent: every streamed read came back once (" + std::to_string(seen.size()) + " came)");
}

/// A read the client refuses, logging a warning when asked to: it has no digitiser offset.
tavik::Read refused_read(std::uint64_t tag) {
    tavik::Read read = client_test::make_read(tag, SAMPLES);
    read.get_metadata().remove("daq_offset");
    return read;
}

void amid_logging() {
    constexpr int FORKS = 150;
    constexpr int BUSY_PER_KIND = 2;
    // Every refused read logs a warning, every connect an information line, and every set_params
    // takes the tracing set-up's lock: a fork catches one of them now and then.
    auto basecalling = connected_client(g_server);
    Clients clients;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < BUSY_PER_KIND; ++i) {
        clients.push_back(made_client(g_server, nullptr, 0, true));
        check(clients.back()->connect() == Result::success, "parent: connected");
        busy.emplace_back([&stop, warning = clients.back().get()] {
            for (std::uint64_t tag = 1; !stop; ++tag) {
                tavik::Read read = refused_read(tag);
                warning->pass_read(read, 1);
            }
        });
        clients.push_back(made_client(g_server));
        busy.emplace_back([&stop, reconnecting = clients.back().get()] {
            while (!stop) {
                reconnecting->connect();
                reconnecting->disconnect();
            }
        });
        clients.push_back(made_client(g_server));
        busy.emplace_back([&stop, setting = clients.back().get()] {
            const vorn::data_wrappers::Metadata params = client_test::test_params();
            while (!stop) {
                setting->set_params(params);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool children_held = true;
    auto slowest_quiet = std::chrono::milliseconds(0);
    // The first child that hangs says it all: the rest would only add their waits.
    for (int index = 0; index < FORKS && children_held; ++index) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            bool held = true;
            if (index % 3 != 0) {
                // A client of its own, set up and connected (which logs), left for the exit.
                g_left_connected = made_client(g_server);
                held = g_left_connected->connect() == Result::success;
            }
            std::exit(held ? fork_threads::CHILD_EXIT_CODE : client_lifetime::CHECK_FAILED);
        }
        children_held = child_held(pid, "child " + std::to_string(index)) && children_held;
        if (index % 3 == 0) {
            slowest_quiet = std::max(slowest_quiet, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - start));
        }
    }
    stop = true;
    for (auto& thread : busy) {
        thread.join();
    }
    check(children_held, "every child forked amid logging ended with its code");
    // A child that only exits waits for no record another thread of the parent was making.
    check(slowest_quiet < scaled_ms(1000),
          "every child that only exits ends at once (slowest " + std::to_string(slowest_quiet.count()) + " ms)");
    check(passed(*basecalling, 1, 20) && came_back_once(*basecalling, tags_from(1, 20)),
          "parent: a client basecalls after the forks");
}

void in_handler_returning(bool traced_calls) {
    std::atomic<pid_t> child{0};
    std::atomic<bool> forked{false};
    std::unique_ptr<TavikClient> client;
    client = made_client(g_server, [&](ConnectionStatus, ConnectionStatus status, const std::string&) {
        if (status == ConnectionStatus::connected && !forked.exchange(true)) {
            // The child goes on here, on its only thread, and returns from the handler: the child
            // then exits with 0.
            const pid_t pid = fork();
            if (pid != 0) {
                child = pid;
                return;
            }
            if (traced_calls) {
                // Traced calls make the child's own trace writer, whose worker outlives the handler.
                connected_client(g_server).reset();
                client.reset();  // the inherited client, whose handler this is: returns at once
            }
        }
    });
    check(client->connect() == Result::success, "parent: connected");
    check(poll_until(step_wait(), [&] { return child.load() != 0; }), "parent: the handler forked");
    check(tavik::test::wait_for_child(child, step_wait()) == 0,
          "the child that returned from the handler ended, with exit status 0");
    check(passed(*client, 1, 20) && came_back_once(*client, tags_from(1, 20)),
          "parent: the client whose handler forked basecalls");
}

void amid_first_client() {
    // A first client is made once per process: each trial is a process of its own, forked from
    // this one (which has made none), whose side thread makes its first client while its main
    // thread forks, at a delay that sweeps the client's making and connecting. A fork there once
    // caught one-time set-ups half done (initialisation guards, the logging library's core, the
    // messaging library's crypto lock), and the child's own client then waited for ever.
    constexpr int TRIALS = 80;
    constexpr int DELAYS = 40;
    constexpr int DELAY_STEP_US = 60;
    int failed = 0;
    // The first trial that fails says it all: the rest would only add their waits.
    for (int trial = 0; trial < TRIALS && failed == 0; ++trial) {
        const pid_t process = fork();
        if (process == 0) {
            std::thread first([] { connected_client(g_server).reset(); });
            std::this_thread::sleep_for(std::chrono::microseconds((trial % DELAYS) * DELAY_STEP_US));
            const pid_t pid = fork();
            if (pid == 0) {
                auto own = connected_client(g_server);
                const bool held = passed(*own, OWN, 2) && came_back_once(*own, tags_from(OWN, 2));
                std::exit(held ? fork_threads::CHILD_EXIT_CODE : client_lifetime::CHECK_FAILED);
            }
            first.join();
            const bool held = child_held(pid, "the child of trial " + std::to_string(trial));
            std::exit(held ? fork_threads::CHILD_EXIT_CODE : client_lifetime::CHECK_FAILED);
        }
        failed += child_held(process, "trial " + std::to_string(trial)) ? 0 : 1;
    }
    check(failed == 0, "every child forked amid a first client made and used its own");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        give_up(client_lifetime::SETUP_FAILED, "usage: fork_threads_probe CELL SERVER SLOW_SERVER");
    }
    const auto cell = fork_threads::cell_named(argv[1]);
    if (!cell) {
        give_up(client_lifetime::SETUP_FAILED, "unknown cell");
    }
    g_server = argv[2];
    g_slow_server = argv[3];
    say(std::string("cell: ") + fork_threads::name_of(*cell));
    switch (*cell) {
    case Cell::side_thread_amid_calls: side_thread_amid_calls(); break;
    case Cell::in_handler: in_handler(); break;
    case Cell::grandchild: grandchild(); break;
    case Cell::loop_while_streaming: loop_while_streaming(); break;
    case Cell::amid_logging: amid_logging(); break;
    case Cell::in_handler_returning: in_handler_returning(false); break;
    case Cell::in_handler_returning_traced: in_handler_returning(true); break;
    case Cell::amid_first_client: amid_first_client(); break;
    }
    say("parent: done");
    return client_lifetime::any_check_failed() ? client_lifetime::CHECK_FAILED : 0;
}
