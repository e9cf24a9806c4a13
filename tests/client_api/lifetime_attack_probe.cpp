// lifetime_attack_probe: plays one cell of the lifetime attacks (lifetime_attack_cells.h) in a
// process of its own, against stand-ins of its own, so that a cell that hangs can be killed and a
// cell that ends the process can be judged by its exit.
//
//   lifetime_attack_probe CELL
//
// Every phase and check is said on standard output; the exit code is 0 (or the cell's own exit
// code) when every check held, and one of the probe's failure codes otherwise. The stand-ins are
// never destroyed: some cells end the process while clients still talk to them.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/never_destroyed.h"
#include "standin_server/faults.h"
#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/connection_threads.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/lifetime_attack_cells.h"
#include "tests/client_api/lifetime_probe_checks.h"
#include "tests/support/bounded_call.h"
#include "tests/support/thread_names.h"
#include "tests/support/wait.h"

namespace {

using client_lifetime::check;
using client_lifetime::check_connections_left;
using client_lifetime::give_up;
using client_lifetime::check_threads_end;
using client_lifetime::HandlerCall;
using client_lifetime::HandlerLog;
using client_lifetime::ms_since;
using client_lifetime::poll_until;
using client_lifetime::say;
using client_test::is_into_error;
using client_test::Standin;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Result;
using tavik::TavikClient;
using Clock = std::chrono::steady_clock;
using Threads = std::map<std::string, std::string>;
using Metadata = vorn::data_wrappers::Metadata;

std::chrono::milliseconds step_wait() {
    return tavik::test::scaled(std::chrono::milliseconds(10000));
}

constexpr int MAX_CLIENTS = 8;
constexpr std::uint64_t SAMPLES = 4000;
using client_test::STRIDE;
constexpr std::uint32_t PASS_WAIT_MS = 1000;
constexpr std::uint64_t CHECK_READ_TAG = 1000;

// --- Servers -----------------------------------------------------------------------------------

enum class Serve {
    standard,
    first_heartbeat_dropped,  // the connection's first heartbeat goes unanswered: an error about a second in
    registration_refused,     // every CONNECT answered BAD_REQUEST: each attempt ends in an error at once
    slow_calls,               // a read is ready a minute after its last block
    always_full,              // every first raw block and read batch answered NOT_READY
    shuffled_delayed,         // reads ready 50 ms after their last block, in a shuffled order
};

/// Starts a stand-in that is never destroyed (some cells end the process while clients talk to it);
/// held from here, so that the leak checker counts it reachable.
Standin* g_servers[MAX_CLIENTS * 2] = {};
int g_server_count = 0;

/// The threads of the stand-ins started so far (told apart by id, from the threads that were there
/// before each start): the cell's baseline takes them in.
Threads g_server_threads;
std::mutex g_server_threads_mutex;

Threads with_servers(Threads baseline) {
    const std::lock_guard<std::mutex> lock(g_server_threads_mutex);
    baseline.insert(g_server_threads.begin(), g_server_threads.end());
    return baseline;
}

Standin& start_server(Serve serve) {
    const Threads before = tavik::test::thread_names();
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    if (serve == Serve::slow_calls) {
        scenario.call_delay_ms = 60000;
    } else if (serve == Serve::shuffled_delayed) {
        scenario.call_delay_ms = 50;
        scenario.shuffled_completion = true;
        scenario.seed = 7;
    }
    auto standin = std::make_unique<Standin>(std::move(scenario));
    standin_server::FaultRule rule;
    switch (serve) {
    case Serve::first_heartbeat_dropped:
        client_test::drop_first_heartbeat(*standin);
        break;
    case Serve::registration_refused:
        rule.kind = "CONNECT";
        rule.times = 0;
        rule.action = standin_server::FaultAction::bad_request;
        rule.text = "not now";
        standin->server().add_fault(rule);
        break;
    case Serve::always_full:
        rule.times = 0;
        rule.action = standin_server::FaultAction::not_ready;
        for (const char* kind : {"PASS_FIRST_RAW_BLOCK", "PASS_READ_BATCH"}) {
            rule.kind = kind;
            standin->server().add_fault(rule);
        }
        break;
    default:
        break;
    }
    {
        const std::lock_guard<std::mutex> lock(g_server_threads_mutex);
        for (const auto& thread : tavik::test::thread_names()) {
            if (before.count(thread.first) == 0) {
                g_server_threads.insert(thread);
            }
        }
    }
    g_servers[g_server_count] = standin.release();
    return *g_servers[g_server_count++];
}

// --- Clients -----------------------------------------------------------------------------------

using OnChange = std::function<void(int self, TavikClient& own, ConnectionStatus previous, ConnectionStatus status)>;

/// One client of the cell with what its handler does and has done.
struct Member {
    std::string name;
    // The client, reached through `client`; `owner` holds it unless the cell leaks it (a cell that
    // ends the process while handlers still act). Written by main before the handlers run; then
    // reset only under an exclusive `use`.
    TavikClient* client = nullptr;
    std::unique_ptr<TavikClient> owner;
    // Shared while another client's handler acts on the client, exclusive while one destroys it.
    std::shared_mutex use;
    OnChange on_change;
    HandlerLog log;
    std::atomic<bool> error_seen{false};
    std::atomic<bool> acted{false};
    std::atomic<int> calls_after_replaced{0};  // calls of a handler the client no longer has
    std::atomic<bool> replaced{false};
    bool server_serves = true;  // its server calls reads at once: main's last check passes one
};

/// Never destroyed: handlers still run while the process exits in some cells.
common::NeverDestroyed<std::array<Member, MAX_CLIENTS>> g_member_storage;
std::array<Member, MAX_CLIENTS>& g_members = g_member_storage.get();
int g_count = 0;
/// The number a handler's captured canary sums to: a handler whose storage was freed while it ran
/// reads something else (and the address checker reports it).
constexpr std::uint64_t CANARY_SUM = 64 * 7;

/// The handler every member starts with: records its calls, runs the member's on_change, then
/// reads the canary it carries.
TavikClient::StateChangeHandler handler_of(int index) {
    std::vector<std::uint64_t> canary(64, 7);
    return [index, canary](ConnectionStatus previous, ConnectionStatus status, std::string) {
        Member& member = g_members[index];
        const HandlerCall call(member.log);
        if (member.replaced) {
            ++member.calls_after_replaced;
        }
        if (member.on_change) {
            member.on_change(index, *member.client, previous, status);
        }
        std::uint64_t sum = 0;
        for (const std::uint64_t value : canary) {
            sum += value;
        }
        if (sum != CANARY_SUM) {
            check(false, member.name + "'s handler still holds what it captured");
        }
    };
}

Metadata params_with(std::uint32_t reconnect_window_s, std::uint64_t max_reads_queued = 20) {
    Metadata params = client_test::quick_error_params();
    params.insert("reconnect_timeout", reconnect_window_s);
    params.insert("max_reads_queued", max_reads_queued);
    return params;
}

/// Makes member `index`, connected to `server`. `leak`: the client is never destroyed.
void add_member(int index, const std::string& name, Standin& server, const Metadata& params, bool leak = false,
                bool connect = true) {
    Member& member = g_members[index];
    member.name = name;
    member.owner = std::make_unique<TavikClient>(server.address(), client_test::CONFIG, "", false);
    member.client = member.owner.get();
    if (leak) {
        static_cast<void>(member.owner.release());
    }
    g_count = std::max(g_count, index + 1);
    if (member.client->set_params(params) != Result::success ||
        member.client->set_state_change_handler(handler_of(index)) != Result::success) {
        give_up(lifetime_attack::SETUP_FAILED, name + " refused its set-up");
    }
    if (!connect) {
        return;
    }
    const Result connected = member.client->connect();
    if (connected != Result::success) {
        give_up(lifetime_attack::SETUP_FAILED, name + ".connect() answered " + tavik::to_string(connected) + ": " +
                                                       member.client->get_error_message());
    }
}

bool all_of_members(std::initializer_list<int> indices, const std::function<bool(const Member&)>& predicate) {
    for (const int i : indices) {
        if (!predicate(g_members[i])) {
            return false;
        }
    }
    return true;
}

/// Waits until the members' handlers are all inside their error calls.
void meet_in_error(const std::string& who, std::initializer_list<int> indices) {
    check(poll_until(step_wait(),
                     [&] { return all_of_members(indices, [](const Member& m) { return m.error_seen.load(); }); }),
          who + " met the other handlers inside their error calls");
}

/// Waits for the members' acts; gives up naming those still acting.
void wait_for_acts(std::initializer_list<int> indices, std::chrono::milliseconds wait) {
    if (poll_until(wait, [&] { return all_of_members(indices, [](const Member& m) { return m.acted.load(); }); })) {
        say("phase: every act returned");
        return;
    }
    std::string stuck;
    for (const int i : indices) {
        stuck += g_members[i].acted ? "" : " " + g_members[i].name;
    }
    give_up(lifetime_attack::HUNG,
            "handlers still in their acts after " + std::to_string(wait.count()) + " ms:" + stuck);
}

/// Runs `act` on member `target` from another client's handler or thread, unless it is gone.
void with_client(int target, const std::function<void(TavikClient&)>& act) {
    Member& member = g_members[target];
    std::shared_lock<std::shared_mutex> lock(member.use);
    if (member.client == nullptr) {
        say("  " + member.name + " is gone: left alone");
        return;
    }
    act(*member.client);
}

/// Destroys member `target` and checks that no call of its handler is in progress once that has
/// returned. REQUIRES: the caller holds the member's `use` exclusively, or no other thread uses it.
void destroy(int target, const std::string& by) {
    Member& member = g_members[target];
    const auto start = Clock::now();
    member.owner.reset();
    member.client = nullptr;
    say(by + ": the destruction of " + member.name + " returned after " + ms_since(start));
    member.log.waiting_destruction_returned(member.name);
}

void destroy_locked(int target, const std::string& by) {
    const std::unique_lock<std::shared_mutex> lock(g_members[target].use);
    destroy(target, by);
}

void reconnect(const std::string& who, int target, TavikClient& client) {
    const Result disconnected = client.disconnect();
    const Result connected = client.connect();
    check(disconnected == Result::success && connected == Result::success,
          who + " reconnected " + g_members[target].name + " (disconnect " + tavik::to_string(disconnected) +
                  ", connect " + tavik::to_string(connected) + ")");
}

std::vector<tavik::Read> reads_of(std::uint64_t first_tag, std::uint64_t count) {
    std::vector<tavik::Read> reads;
    for (std::uint64_t tag = first_tag; tag < first_tag + count; ++tag) {
        reads.push_back(client_test::make_read(tag, SAMPLES));
    }
    return reads;
}

bool tags_in_order(const std::vector<tavik::Read>& reads, std::uint64_t first_tag, std::uint64_t count) {
    bool in_order = reads.size() == count;
    for (std::size_t i = 0; in_order && i < reads.size(); ++i) {
        in_order = reads[i].get_read_tag() == first_tag + i;
    }
    return in_order;
}

/// What one read came back as.
struct Returned {
    int times = 0;
    int unprocessed = 0;
    bool as_called = true;
};

/// Records the reads of `groups` in `returned`, checking each called one against the stand-in's call.
void record(std::vector<std::vector<tavik::Read>>& groups, std::map<std::uint64_t, Returned>& returned) {
    for (const auto& group : groups) {
        for (const tavik::Read& read : group) {
            const std::uint64_t tag = read.get_read_tag();
            Returned& entry = returned[tag];
            ++entry.times;
            const std::string sequence = client_test::sequence_of(read);
            if (sequence.empty()) {
                ++entry.unprocessed;
                continue;
            }
            entry.as_called = entry.as_called &&
                              sequence == client_test::expected_call(client_test::read_id_of(tag),
                                                                     client_test::signal_of(tag, SAMPLES), STRIDE)
                                                  .sequence;
        }
    }
}

/// Collects from `client` until every tag of `accepted` came back or the wait passed; then checks
/// that every one came back exactly once and nothing else did.
void check_reads_back(TavikClient& client, const std::set<std::uint64_t>& accepted,
                      std::map<std::uint64_t, Returned>& returned, const std::string& what) {
    poll_until(step_wait(), [&] {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        record(groups, returned);
        return std::all_of(accepted.begin(), accepted.end(),
                           [&](std::uint64_t tag) { return returned.count(tag) != 0; });
    });
    int missing = 0;
    int repeated = 0;
    int foreign = 0;
    int unprocessed = 0;
    int miscalled = 0;
    for (const std::uint64_t tag : accepted) {
        const auto found = returned.find(tag);
        missing += found == returned.end() ? 1 : 0;
    }
    for (const auto& entry : returned) {
        foreign += accepted.count(entry.first) == 0 ? 1 : 0;
        repeated += entry.second.times > 1 ? 1 : 0;
        unprocessed += entry.second.unprocessed;
        miscalled += entry.second.as_called ? 0 : 1;
    }
    check(missing == 0 && repeated == 0 && foreign == 0 && miscalled == 0,
          what + ": " + std::to_string(accepted.size()) + " accepted, " + std::to_string(missing) + " missing, " +
                  std::to_string(repeated) + " repeated, " + std::to_string(foreign) + " never accepted, " +
                  std::to_string(miscalled) + " miscalled, " + std::to_string(unprocessed) +
                  " handed back unprocessed");
}

/// Brings every member left to a working connection and has a read called through it.
void check_usable() {
    for (int i = 0; i < g_count; ++i) {
        TavikClient* const client = g_members[i].client;
        if (client == nullptr || !g_members[i].server_serves) {
            continue;
        }
        const std::string& name = g_members[i].name;
        if (client->get_status() == ConnectionStatus::error) {
            check(client->disconnect() == Result::success, name + ", in error, disconnects");
        }
        if (client->get_status() != ConnectionStatus::connected) {
            const Result connected = client->connect();
            check(connected == Result::success, name + " connects again (" + tavik::to_string(connected) + ")");
        }
        const std::uint64_t tag = CHECK_READ_TAG + static_cast<std::uint64_t>(i);
        tavik::Read read = client_test::make_read(tag, SAMPLES);
        const PassReadResult passed = client->pass_read(read, PASS_WAIT_MS);
        check(passed == PassReadResult::success, name + " takes a read (" + tavik::to_string(passed) + ")");
        if (passed == PassReadResult::success) {
            std::map<std::uint64_t, Returned> returned;
            check_reads_back(*client, {tag}, returned, name + "'s check read");
        }
    }
}

/// Destroys every member left from main (bounded), and checks that no connection thread is left and
/// that the handler calls kept their order.
void end_members(const Threads& baseline) {
    for (int i = 0; i < g_count; ++i) {
        if (g_members[i].client != nullptr) {
            tavik::test::returns_within(
                    step_wait(), [i] { destroy(i, "main"); }, "destroying " + g_members[i].name);
        }
    }
    check_threads_end(with_servers(baseline), step_wait(),
                      "no connection thread is left once every client is destroyed");
    for (int i = 0; i < g_count; ++i) {
        g_members[i].log.check_calls(g_members[i].name);
    }
}

/// Checks that, once the let-go connections have ended, each member left has one notifier and each
/// connected one a worker.
void check_connections_settle(const Threads& baseline) {
    int alive = 0;
    int connected = 0;
    for (int i = 0; i < g_count; ++i) {
        if (g_members[i].client != nullptr) {
            ++alive;
            connected += g_members[i].client->get_status() == ConnectionStatus::connected ? 1 : 0;
        }
    }
    check_connections_left(with_servers(baseline), alive, connected, step_wait(), "the connections let go ended");
}

int descriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr) {
            ++count;
        }
        ::closedir(folder);
    }
    return count - 2;
}

bool is_json_object(const std::string& text) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}

int threads() {
    return static_cast<int>(tavik::test::thread_names().size());
}

/// The first call of a member's handler for its client's error: marks it and runs `act`.
OnChange on_first_error(std::function<void(int self, TavikClient& own)> act) {
    return [act](int self, TavikClient& own, ConnectionStatus previous, ConnectionStatus status) {
        Member& member = g_members[self];
        if (!is_into_error(previous, status) || member.error_seen.exchange(true)) {
            return;
        }
        say("handler " + member.name + ": in its error call");
        const auto start = Clock::now();
        act(self, own);
        say("handler " + member.name + ": its act returned after " + ms_since(start));
        member.acted = true;
    };
}

constexpr int A = 0;
constexpr int B = 1;
constexpr int C = 2;
constexpr int D = 3;

// --- Cells -------------------------------------------------------------------------------------

int ring_reconnect() {
    const Threads baseline = tavik::test::thread_names();
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        g_members[i].on_change = on_first_error([](int self, TavikClient&) {
            meet_in_error("handler " + g_members[self].name, {A, B, C});
            const int next = (self + 1) % 3;
            with_client(next, [&](TavikClient& client) { reconnect("handler " + g_members[self].name, next, client); });
        });
        add_member(i, names[i], start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    }
    wait_for_acts({A, B, C}, step_wait() * 2);
    for (int i = 0; i < 3; ++i) {
        check(g_members[i].client->get_status() == ConnectionStatus::connected, g_members[i].name + " is connected");
    }
    check_connections_settle(baseline);
    check_usable();
    end_members(baseline);
    return 0;
}

std::atomic<bool> g_b_destroying{false};
std::atomic<bool> g_c_done{false};

int chain_destroy() {
    const Threads baseline = tavik::test::thread_names();
    const auto hold = tavik::test::scaled(std::chrono::milliseconds(1000));
    g_members[A].on_change = on_first_error([](int, TavikClient&) {
        meet_in_error("handler A", {A, B, C});
        destroy_locked(B, "handler A");
        check(g_c_done, "A's destruction of B returned after C's handler call ended");
    });
    g_members[B].on_change = on_first_error([](int, TavikClient&) {
        meet_in_error("handler B", {A, B, C});
        g_b_destroying = true;
        destroy_locked(C, "handler B");
    });
    g_members[C].on_change = on_first_error([hold](int, TavikClient&) {
        meet_in_error("handler C", {A, B, C});
        poll_until(step_wait(), [] { return g_b_destroying.load(); });
        std::this_thread::sleep_for(hold);
        g_c_done = true;
    });
    add_member(A, "A", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    add_member(B, "B", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    add_member(C, "C", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    wait_for_acts({A}, step_wait() * 3);
    check(g_members[B].client == nullptr && g_members[C].client == nullptr, "B and C are gone");
    check(g_members[A].client->get_status() == ConnectionStatus::error, "A is left in error");
    check_connections_settle(baseline);
    check_usable();
    end_members(baseline);
    return 0;
}

std::atomic<bool> g_a_acted{false};
HandlerLog g_new_handler_log;
std::atomic<int> g_new_handler_connected{0};

/// A replacement handler: counts its calls and the changes into connected.
TavikClient::StateChangeHandler replacement_handler() {
    return [](ConnectionStatus, ConnectionStatus status, std::string) {
        const HandlerCall call(g_new_handler_log);
        if (status == ConnectionStatus::connected) {
            ++g_new_handler_connected;
        }
    };
}

/// Replaces B's handler from another thread of the cell: refused while B is in error, taken once
/// B is disconnected; then connects B again.
void swap_handler(const std::string& who, int target, TavikClient& client) {
    const Result while_in_error = client.set_state_change_handler(replacement_handler());
    check(while_in_error == Result::already_connected, who + ": the handler of " + g_members[target].name +
                                                               " in error is refused (" +
                                                               tavik::to_string(while_in_error) + ")");
    check(client.disconnect() == Result::success, who + " disconnected " + g_members[target].name);
    const Result params = client.set_params(client_test::quick_error_params());
    g_members[target].replaced = true;
    const Result handler = client.set_state_change_handler(replacement_handler());
    const Result connected = client.connect();
    check(params == Result::success && handler == Result::success && connected == Result::success,
          who + " set " + g_members[target].name + "'s parameters (" + tavik::to_string(params) + ") and handler (" +
                  tavik::to_string(handler) + ") and connected it (" + tavik::to_string(connected) + ")");
}

int act_on_destroyer(const std::string& act) {
    const Threads baseline = tavik::test::thread_names();
    g_members[A].on_change = on_first_error([act](int, TavikClient& own) {
        meet_in_error("handler A", {A, B, C});
        check(poll_until(step_wait(), [] { return g_b_destroying.load(); }), "handler A saw B's handler destroying C");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the destruction's wait
        with_client(B, [&](TavikClient& b) {
            if (act == "finish") {
                const Result finished = b.finish(10);
                check(finished == Result::failed, "A: B.finish() answered failed (" + tavik::to_string(finished) + ")");
            } else if (act == "pass_reads") {
                std::vector<tavik::Read> reads = reads_of(1, 4);
                const PassReadResult passed = b.pass_reads(reads, PASS_WAIT_MS);
                check(passed == PassReadResult::not_accepting_reads && tags_in_order(reads, 1, 4),
                      "A: B.pass_reads() refused the reads and left them in order (" + tavik::to_string(passed) + ")");
            } else if (act == "reconnect") {
                reconnect("handler A", B, b);
            } else if (act == "disconnect") {
                const Result disconnected = b.disconnect();
                check(disconnected == Result::success, "A: B.disconnect() (" + tavik::to_string(disconnected) + ")");
            } else if (act == "swap_handler") {
                swap_handler("handler A", B, b);
            } else if (act == "internal_state") {
                const std::string mine = own.get_internal_state();
                const std::string theirs = b.get_internal_state();
                check(is_json_object(mine) && is_json_object(theirs),
                      "A: the internal state is JSON (\"" + mine + "\", \"" + theirs + "\")");
            } else if (act == "status") {
                const ConnectionStatus status = b.get_status();
                const std::string message = b.get_error_message();
                check(status == ConnectionStatus::error && message.rfind("[timed_out] ", 0) == 0,
                      "A: B is in error (" + tavik::to_string(status) + ", \"" + message + "\")");
            }
        });
        check(!g_members[B].acted, "A's act on B returned while B's handler was still in the destruction of C");
        g_a_acted = true;
    });
    g_members[B].on_change = on_first_error([](int, TavikClient&) {
        meet_in_error("handler B", {A, B, C});
        g_b_destroying = true;
        destroy_locked(C, "handler B");
    });
    g_members[C].on_change = on_first_error([](int, TavikClient&) {
        meet_in_error("handler C", {A, B, C});
        // Waits for A's act on B: an act that waits for B's handler never returns before the bound.
        check(poll_until(step_wait() * 2, [] { return g_a_acted.load(); }),
              "handler C saw A's act on B return while B's handler waited for C's");
    });
    add_member(A, "A", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    add_member(B, "B", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    add_member(C, "C", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    wait_for_acts({A, B}, step_wait() * 4);
    if (act == "swap_handler") {
        check(poll_until(step_wait(), [] { return g_new_handler_connected.load() > 0; }),
              "B's new handler saw its new connection connect");
        check(g_members[B].calls_after_replaced == 0, "B's old handler was not called after its replacement (" +
                                                              std::to_string(g_members[B].calls_after_replaced) +
                                                              " calls)");
    }
    check(g_members[C].client == nullptr, "C is gone");
    check_connections_settle(baseline);
    check_usable();
    end_members(baseline);
    check(!g_new_handler_log.overlapped, "no two calls of B's new handler ran at once");
    return 0;
}

std::atomic<bool> g_b_blocking{false};
std::atomic<bool> g_reads_passed{false};

int destroy_blocked(const std::string& what) {
    const Threads baseline = tavik::test::thread_names();
    const bool own = what.rfind("own_", 0) == 0;
    const bool finish = what.find("finish") != std::string::npos;
    const auto finish_s =
            static_cast<std::uint64_t>(tavik::test::scaled(std::chrono::milliseconds(8000)).count() / 1000);
    const auto pass_ms = static_cast<std::uint32_t>(tavik::test::scaled(std::chrono::milliseconds(8000)).count());
    const int blocked_on = own ? B : C;
    std::set<std::uint64_t> accepted;  // C's reads
    std::mutex accepted_mutex;

    auto block = [&, finish_s, pass_ms, blocked_on](TavikClient& client) {
        g_b_blocking = true;
        const auto start = Clock::now();
        if (finish) {
            const Result finished = client.finish(finish_s);
            say("handler B: " + g_members[blocked_on].name + ".finish() answered " + tavik::to_string(finished) +
                " after " + ms_since(start));
        } else {
            // One read at a time: the little queue fills (the server takes none), and a pass waits for room.
            for (std::uint64_t tag = 100; tag < 300; ++tag) {
                std::vector<tavik::Read> reads = reads_of(tag, 1);
                const auto pass_start = Clock::now();
                const PassReadResult passed = client.pass_reads(reads, pass_ms);
                if (passed != PassReadResult::success) {
                    say("handler B: " + g_members[blocked_on].name + ".pass_reads() of read " + std::to_string(tag) +
                        " answered " + tavik::to_string(passed) + " after " + ms_since(pass_start));
                    check(tags_in_order(reads, tag, 1), "B's refused read is back");
                    break;
                }
                const std::lock_guard<std::mutex> lock(accepted_mutex);
                accepted.insert(tag);
            }
            say("handler B: its passes ended after " + ms_since(start));
        }
    };
    g_members[A].on_change = on_first_error([](int, TavikClient&) {
        check(poll_until(step_wait(), [] { return g_b_blocking.load(); }), "handler A saw B's handler block");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the blocking call
        destroy_locked(B, "handler A");
    });
    if (own) {
        // B's handler blocks in its call for the connect, on its own client, once main has passed reads.
        g_members[B].on_change = [&, block](int, TavikClient& self, ConnectionStatus, ConnectionStatus status) {
            if (status != ConnectionStatus::connected || g_members[B].acted.exchange(true)) {
                return;
            }
            poll_until(step_wait(), [] { return g_reads_passed.load(); });
            block(self);
        };
    } else {
        g_members[B].on_change = on_first_error([&, block](int, TavikClient&) {
            poll_until(step_wait(), [] { return g_reads_passed.load(); });
            with_client(C, block);
        });
    }
    const Serve slow_or_full = finish ? Serve::slow_calls : Serve::always_full;
    add_member(A, "A", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    // A little queue, so that a pass_reads to a full server waits for room.
    const Metadata blocked_params = params_with(0, 2);
    add_member(B, "B", start_server(own ? slow_or_full : Serve::first_heartbeat_dropped),
               own ? blocked_params : client_test::quick_error_params());
    if (!own) {
        add_member(C, "C", start_server(slow_or_full), blocked_params);
        g_members[C].server_serves = false;
    }
    if (finish) {
        // Reads in flight on the slow server, which a finish waits for.
        std::vector<tavik::Read> reads = reads_of(1, 2);
        const PassReadResult passed = g_members[blocked_on].client->pass_reads(reads, PASS_WAIT_MS);
        if (passed != PassReadResult::success) {
            give_up(lifetime_attack::SETUP_FAILED,
                    "the slow server's client refused reads: " + tavik::to_string(passed));
        }
        if (!own) {
            accepted.insert({1, 2});
        }
    }
    g_reads_passed = true;
    if (!poll_until(step_wait() * 3, [] { return g_members[A].acted.load(); })) {
        give_up(lifetime_attack::HUNG, "A's destruction of B did not return");
    }
    check(g_members[B].client == nullptr, "B is gone");
    if (!own) {
        // C's reads: every one it took comes back, called or handed back (the slow server calls none
        // before the finish ends the connection; C is then disconnected, or connected again below).
        std::map<std::uint64_t, Returned> returned;
        if (g_members[C].client->get_status() != ConnectionStatus::disconnected) {
            g_members[C].client->disconnect();
        }
        const std::lock_guard<std::mutex> lock(accepted_mutex);
        check_reads_back(*g_members[C].client, accepted, returned, "C's reads");
    }
    check_connections_settle(baseline);
    check_usable();
    end_members(baseline);
    return 0;
}

// --- Storms ------------------------------------------------------------------------------------

constexpr int STORM_RECONNECTS = 150;
std::atomic<int> g_reconnects{0};
std::atomic<int> g_reconnect_failures{0};
std::atomic<int> g_peak_threads{0};
std::atomic<int> g_peak_descriptors{0};
std::atomic<bool> g_stop_storm{false};

void note_peaks() {
    const int now_threads = threads();
    const int now_descriptors = descriptors();
    int seen = g_peak_threads.load();
    while (now_threads > seen && !g_peak_threads.compare_exchange_weak(seen, now_threads)) {
    }
    seen = g_peak_descriptors.load();
    while (now_descriptors > seen && !g_peak_descriptors.compare_exchange_weak(seen, now_descriptors)) {
    }
}

/// A's handler: in its error call, reconnects B `times` times (or until the storm is stopped).
OnChange storm_of(int times, const std::function<void(int done)>& after_each = {}) {
    return on_first_error([times, after_each](int, TavikClient&) {
        for (int done = 1; done <= times && !g_stop_storm; ++done) {
            with_client(B, [](TavikClient& b) {
                const Result disconnected = b.disconnect();
                const Result connected = b.connect();
                if (disconnected != Result::success || connected != Result::success) {
                    ++g_reconnect_failures;
                }
            });
            ++g_reconnects;
            if (done % 10 == 0) {
                note_peaks();
            }
            if (after_each) {
                after_each(done);
            }
        }
    });
}

std::atomic<ConnectionStatus> g_b_last_status{ConnectionStatus::disconnected};

int reconnect_storm() {
    const Threads baseline = tavik::test::thread_names();
    g_members[A].on_change = storm_of(STORM_RECONNECTS);
    g_members[B].on_change = [](int, TavikClient&, ConnectionStatus, ConnectionStatus status) {
        g_b_last_status = status;
    };
    add_member(B, "B", start_server(Serve::standard), client_test::quick_error_params());
    Standin& a_server = start_server(Serve::first_heartbeat_dropped);
    // Taken before A's connection goes into error, and so before the storm.
    add_member(A, "A", a_server, client_test::quick_error_params());
    const int threads_before = threads();
    const int descriptors_before = descriptors();
    wait_for_acts({A}, tavik::test::scaled(std::chrono::milliseconds(120000)));
    say("storm: " + std::to_string(g_reconnects.load()) + " reconnects, " +
        std::to_string(g_reconnect_failures.load()) + " failed; peak " + std::to_string(g_peak_threads.load()) +
        " threads (" + std::to_string(threads_before) + " before), " + std::to_string(g_peak_descriptors.load()) +
        " descriptors (" + std::to_string(descriptors_before) + " before)");
    check(g_reconnects == STORM_RECONNECTS && g_reconnect_failures == 0, "every reconnect of the storm succeeded");
    check(g_members[B].client->get_status() == ConnectionStatus::connected, "B is connected after the storm");
    check_connections_settle(baseline);
    check(poll_until(step_wait(), [] { return g_b_last_status.load() == ConnectionStatus::connected; }),
          "B's handler last saw its connection connect (" + tavik::to_string(g_b_last_status.load()) + ")");
    // A's connection (in error) and B's: each holds a few descriptors; the storm's must all be gone.
    int now = 0;
    poll_until(step_wait(), [&] {
        now = descriptors();
        return now <= descriptors_before + 2;
    });
    check(now <= descriptors_before + 2, "the storm's descriptors were closed (" + std::to_string(now) + " open, " +
                                                 std::to_string(descriptors_before) + " before the storm)");
    check(g_members[B].log.started > 0, "B's handler was called");
    check_usable();
    end_members(baseline);
    return 0;
}

/// Clients whose servers are gone, each destroyed by its own handler at the first sign: their
/// connections end on release threads that wait out a 300 s reconnect window.
void lose_servers(int first, int count) {
    std::vector<Standin*> servers;
    for (int i = first; i < first + count; ++i) {
        g_members[i].on_change = [](int self, TavikClient&, ConnectionStatus previous, ConnectionStatus status) {
            Member& member = g_members[self];
            if (previous != ConnectionStatus::connected || status == ConnectionStatus::connected ||
                member.acted.exchange(true)) {
                return;
            }
            // Its own handler: destruction returns at once. The pointer stays for the log's sake.
            member.owner.reset();
            member.log.destruction_returned_in_handler();
        };
        Standin& server = start_server(Serve::standard);
        servers.push_back(&server);
        add_member(i, "G" + std::to_string(i), server, params_with(300));
    }
    for (Standin* server : servers) {
        server->server().requests().wait_for_count("HEARTBEAT_PING", 1, step_wait());
        server->server().stop();
    }
    const bool ended = poll_until(step_wait() * 2, [first, count] {
        for (int i = first; i < first + count; ++i) {
            if (!g_members[i].acted) {
                return false;
            }
        }
        return true;
    });
    check(ended, "every client whose server is gone was destroyed by its handler");
    say("phase: " + std::to_string(count) + " connections wait out their reconnect windows on release threads");
}

std::atomic<int> g_b_connected_calls{0};

int storm_exit(const std::string& how) {
    constexpr int LOST = 4;
    constexpr int BEFORE_EXIT = 40;
    lose_servers(4, LOST);
    if (how == "exit_in_reconnecting_handler") {
        g_members[A].on_change = storm_of(100000, [](int done) {
            if (done == BEFORE_EXIT) {
                say("handler A: std::exit after " + std::to_string(done) + " reconnects of B");
                std::exit(lifetime_attack::EXIT_CODE);
            }
        });
    } else {
        g_members[A].on_change = storm_of(100000);
    }
    // B's handler lingers in its calls for the changes into connected, so that the storm lets its
    // connections go while a call of theirs runs: they end on release threads after the call.
    g_members[B].on_change = [how](int, TavikClient&, ConnectionStatus, ConnectionStatus status) {
        if (status != ConnectionStatus::connected) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (++g_b_connected_calls == 20 && how == "exit_in_released_handler") {
            poll_until(step_wait(), [] { return g_reconnects.load() >= BEFORE_EXIT; });
            say("handler B: std::exit in a call of a connection the storm let go");
            std::exit(lifetime_attack::EXIT_CODE);
        }
    };
    add_member(B, "B", start_server(Serve::standard), client_test::quick_error_params(), true);
    add_member(A, "A", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params(), true);
    if (!poll_until(step_wait() * 3, [] { return g_reconnects.load() >= BEFORE_EXIT; })) {
        give_up(lifetime_attack::HUNG, "the storm made only " + std::to_string(g_reconnects.load()) + " reconnects");
    }
    if (how == "main_returns") {
        say("main: returns with the storm going on");
        return lifetime_attack::EXIT_CODE;
    }
    if (how == "exit_on_plain_thread") {
        std::thread exiting([] {
            say("plain thread: std::exit with the storm going on");
            std::exit(lifetime_attack::EXIT_CODE);
        });
        exiting.join();
    }
    // A handler's exit: the process ends while main waits here.
    std::this_thread::sleep_for(step_wait() * 3);
    say("the process still runs after its std::exit");
    std::_Exit(lifetime_attack::EXIT_DID_NOT_END);
}

// --- Handlers that replace themselves ----------------------------------------------------------

int self_replace_handler() {
    const Threads baseline = tavik::test::thread_names();
    g_members[A].on_change = on_first_error([](int, TavikClient& own) {
        // The call runs on the handler the client is told to drop: what it captured must outlive the
        // call (handler_of reads its canary after this returns).
        swap_handler("handler A", A, own);
        const Result empty = own.set_state_change_handler(nullptr);
        say("handler A: an empty handler while connected answered " + tavik::to_string(empty));
    });
    add_member(A, "A", start_server(Serve::first_heartbeat_dropped), client_test::quick_error_params());
    wait_for_acts({A}, step_wait() * 2);
    check(poll_until(step_wait(), [] { return g_new_handler_connected.load() > 0; }),
          "A's new handler saw its new connection connect");
    check(g_members[A].calls_after_replaced == 0, "A's old handler was not called after its replacement (" +
                                                          std::to_string(g_members[A].calls_after_replaced) +
                                                          " calls)");
    check_usable();
    end_members(baseline);
    check(!g_new_handler_log.overlapped, "no two calls of A's new handler ran at once");
    return 0;
}

// --- Internal state ----------------------------------------------------------------------------

std::atomic<int> g_bad_states{0};
std::atomic<int> g_states{0};

void note_state(const std::string& state) {
    ++g_states;
    if (!is_json_object(state)) {
        ++g_bad_states;
    }
}

int internal_state_churn() {
    const Threads baseline = tavik::test::thread_names();
    Standin& server = start_server(Serve::standard);
    add_member(A, "A", server, client_test::quick_error_params());
    std::atomic<int> h_errors{0};
    g_members[B].on_change = [&h_errors](int, TavikClient& own, ConnectionStatus, ConnectionStatus status) {
        if (status != ConnectionStatus::error || g_stop_storm) {
            return;
        }
        ++h_errors;
        note_state(own.get_internal_state());
        with_client(A, [](TavikClient& a) { note_state(a.get_internal_state()); });
        own.disconnect();
        own.connect();
    };
    add_member(B, "H", start_server(Serve::registration_refused), client_test::quick_error_params(), false, false);
    const Result refused = g_members[B].client->connect();
    say("H.connect() answered " + tavik::to_string(refused));

    const auto run = tavik::test::scaled(std::chrono::milliseconds(3000));
    const auto end = Clock::now() + run;
    std::atomic<int> made{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            while (Clock::now() < end) {
                TavikClient client(server.address(), client_test::CONFIG, "", false);
                client.set_params(client_test::quick_error_params());
                note_state(client.get_internal_state());
                if (t != 0) {
                    client.connect();
                    note_state(client.get_internal_state());
                }
                ++made;
            }
        });
        workers.emplace_back([&] {
            while (Clock::now() < end) {
                with_client(A, [](TavikClient& a) { note_state(a.get_internal_state()); });
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    g_stop_storm = true;
    say("churn: " + std::to_string(made.load()) + " clients made and destroyed, " + std::to_string(g_states.load()) +
        " states asked, H went into error " + std::to_string(h_errors.load()) + " times");
    check(g_bad_states == 0, "every internal state is a JSON object (" + std::to_string(g_bad_states.load()) + " not)");
    check(h_errors >= 3, "H's handler reconnected while the states were asked");
    tavik::test::returns_within(
            step_wait(), [] { destroy(B, "main"); }, "destroying H");
    // The registry once the churn is over: the last client made is there until it goes, whatever
    // earlier client goes meanwhile.
    const auto registered = [](const TavikClient& client) {
        const nlohmann::json state = nlohmann::json::parse(client.get_internal_state(), nullptr, false);
        return !state.is_discarded() && state.contains("TavikClient");
    };
    auto first = std::make_unique<TavikClient>(server.address(), client_test::CONFIG, "", false);
    check(registered(*first), "a client made after the churn is registered");
    auto second = std::make_unique<TavikClient>(server.address(), client_test::CONFIG, "", false);
    first.reset();
    check(registered(*second), "a client made later stays registered when the one it replaced goes");
    second.reset();
    check(!registered(*g_members[A].client), "no client is registered once the last one made has gone");
    g_count = 1;
    check_usable();
    end_members(baseline);
    return 0;
}

// --- A handler's reconnect while another thread's connect is in progress ------------------------

/// Rounds of the cell: each a fresh client whose server refuses its registration.
constexpr int ROUNDS = 20;

int reconnect_in_handler_during_connect() {
    Standin& server = start_server(Serve::registration_refused);
    std::map<std::string, int> outcomes;
    int reconnected = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        std::atomic<int> errors{0};
        std::atomic<Result> handler_connect{Result::success};
        TavikClient client(server.address(), client_test::CONFIG, "", false);
        client.set_params(client_test::quick_error_params());
        // The documented recovery: on an error, disconnect and connect again (once here).
        client.set_state_change_handler([&](ConnectionStatus, ConnectionStatus status, std::string) {
            if (status != ConnectionStatus::error || ++errors != 1) {
                return;
            }
            client.disconnect();
            handler_connect = client.connect();
        });
        const Result main_connect = client.connect();
        // The second error (of the handler's new connection) comes at once, if it comes.
        const bool again =
                poll_until(tavik::test::scaled(std::chrono::milliseconds(2000)), [&] { return errors >= 2; });
        reconnected += again ? 1 : 0;
        ++outcomes["main's connect " + tavik::to_string(main_connect) + ", the handler's " +
                   tavik::to_string(handler_connect.load()) + (again ? ", a new connection" : ", no new connection") +
                   ", left " + tavik::to_string(client.get_status())];
    }
    for (const auto& outcome : outcomes) {
        say(std::to_string(outcome.second) + " of " + std::to_string(ROUNDS) + ": " + outcome.first);
    }
    check(reconnected == ROUNDS, "the handler's reconnect after the error made a new connection in every round (" +
                                         std::to_string(reconnected) + " of " + std::to_string(ROUNDS) + ")");
    return 0;
}

// --- Thread-start callback ---------------------------------------------------------------------

std::atomic<bool> g_callback_armed{false};
std::atomic<bool> g_callback_done{false};
std::set<std::uint64_t> g_callback_accepted;  // written by the callback, read by main once it is done

void acting_callback() {
    if (!g_callback_armed.exchange(false)) {
        return;
    }
    say("callback: on A's new worker, acting on B and C");
    with_client(B, [](TavikClient& b) {
        check(b.get_status() == ConnectionStatus::connected, "callback: B is connected");
        note_state(b.get_internal_state());
        std::vector<tavik::Read> reads = reads_of(1, 4);
        const PassReadResult passed = b.pass_reads(reads, PASS_WAIT_MS);
        check(passed == PassReadResult::success, "callback: B took reads (" + tavik::to_string(passed) + ")");
        if (passed == PassReadResult::success) {
            g_callback_accepted = {1, 2, 3, 4};
        }
        reconnect("callback", B, b);
    });
    destroy_locked(C, "callback");
    g_callback_done = true;
}

int thread_start_callback_acts() {
    const Threads baseline = tavik::test::thread_names();
    add_member(B, "B", start_server(Serve::shuffled_delayed), client_test::quick_error_params());
    add_member(C, "C", start_server(Serve::standard), client_test::quick_error_params());
    add_member(A, "A", start_server(Serve::standard), client_test::quick_error_params(), false, false);
    check(g_members[A].client->set_callback_function(&acting_callback) == Result::success, "A takes the callback");
    g_callback_armed = true;
    Result connected = Result::failed;
    tavik::test::returns_within(
            step_wait() * 2, [&] { connected = g_members[A].client->connect(); }, "A's connect");
    check(connected == Result::success, "A connected (" + tavik::to_string(connected) + ")");
    check(g_callback_done, "the callback returned before A's connect");
    check(g_members[C].client == nullptr, "C is gone");
    std::map<std::uint64_t, Returned> returned;
    check_reads_back(*g_members[B].client, g_callback_accepted, returned, "the reads B took in the callback");
    check_connections_settle(baseline);
    check(g_bad_states == 0, "the callback's internal state is a JSON object");
    check_usable();
    end_members(baseline);
    return 0;
}

// --- Reads across supervised reconnects ----------------------------------------------------------

int reads_exactly_once_supervised() {
    const Threads baseline = tavik::test::thread_names();
    constexpr int BUSY = 3;  // A, B, C: passed to and collected from; D supervises
    constexpr std::uint64_t BATCH = 4;
    constexpr int SUPERVISED = 9;  // D's reconnects of the busy clients while reads are passed
    for (int i = 0; i < BUSY; ++i) {
        add_member(i, std::string(1, static_cast<char>('A' + i)), start_server(Serve::shuffled_delayed),
                   client_test::quick_error_params());
    }
    std::atomic<int> supervised{0};
    std::atomic<bool> armed{true};
    g_members[D].on_change = [&](int, TavikClient& own, ConnectionStatus, ConnectionStatus status) {
        if (status != ConnectionStatus::error || !armed.exchange(false) || g_stop_storm) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const int target = supervised++ % BUSY;
        with_client(target, [&](TavikClient& client) { reconnect("supervisor D", target, client); });
        armed = true;
        own.disconnect();
        own.connect();
    };
    add_member(D, "D", start_server(Serve::registration_refused), client_test::quick_error_params(), false, false);
    g_members[D].client->connect();

    std::set<std::uint64_t> accepted[BUSY];
    std::map<std::uint64_t, Returned> returned[BUSY];
    std::mutex returned_mutex[BUSY];
    std::atomic<int> bad_reads{0};
    std::atomic<int> passing{BUSY};
    std::vector<std::thread> threads_of_cell;
    const auto deadline = Clock::now() + step_wait() * 3;
    for (int i = 0; i < BUSY; ++i) {
        threads_of_cell.emplace_back([&, i] {
            TavikClient& client = *g_members[i].client;
            for (std::uint64_t first = 1; supervised < SUPERVISED && Clock::now() < deadline; first += BATCH) {
                std::vector<tavik::Read> reads = reads_of(first, BATCH);
                for (;;) {
                    const PassReadResult passed = client.pass_reads(reads, 200);
                    if (passed == PassReadResult::success) {
                        for (std::uint64_t tag = first; tag < first + BATCH; ++tag) {
                            accepted[i].insert(tag);
                        }
                        break;
                    }
                    if (passed == PassReadResult::bad_read || !tags_in_order(reads, first, BATCH) ||
                        Clock::now() >= deadline) {
                        ++bad_reads;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            --passing;
        });
        threads_of_cell.emplace_back([&, i] {
            TavikClient& client = *g_members[i].client;
            while (passing > 0) {
                std::vector<std::vector<tavik::Read>> groups;
                client.get_completed_reads(groups);
                const std::lock_guard<std::mutex> lock(returned_mutex[i]);
                record(groups, returned[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (std::thread& thread : threads_of_cell) {
        thread.join();
    }
    g_stop_storm = true;
    say("supervisor D reconnected the busy clients " + std::to_string(supervised.load()) + " times");
    check(bad_reads == 0, "no batch was refused as bad, nor left the caller's hands out of order");
    check(supervised >= SUPERVISED, "D reconnected each busy client at least three times meanwhile");
    // Waits for D's handler to stop before the busy clients finish (its reconnects would race them).
    tavik::test::returns_within(
            step_wait(), [] { destroy(D, "main"); }, "destroying D");
    for (int i = 0; i < BUSY; ++i) {
        TavikClient& client = *g_members[i].client;
        const Result finished = client.finish(static_cast<std::uint64_t>(step_wait().count() / 1000));
        check(finished == Result::success || finished == Result::no_connection,
              g_members[i].name + ".finish() (" + tavik::to_string(finished) + ")");
        const std::lock_guard<std::mutex> lock(returned_mutex[i]);
        check_reads_back(client, accepted[i], returned[i], g_members[i].name + "'s reads");
    }
    g_count = BUSY;
    check_usable();
    end_members(baseline);
    return 0;
}

int play(const std::string& cell) {
    const auto colon = cell.find(':');
    const std::string kind = cell.substr(0, colon);
    const std::string variant = colon == std::string::npos ? std::string() : cell.substr(colon + 1);
    if (kind == "ring_reconnect")
        return ring_reconnect();
    if (kind == "chain_destroy")
        return chain_destroy();
    if (kind == "act_on_destroyer")
        return act_on_destroyer(variant);
    if (kind == "destroy_blocked")
        return destroy_blocked(variant);
    if (kind == "reconnect_storm")
        return reconnect_storm();
    if (kind == "storm_exit")
        return storm_exit(variant);
    if (kind == "self_replace_handler")
        return self_replace_handler();
    if (kind == "internal_state_churn")
        return internal_state_churn();
    if (kind == lifetime_attack::RECONNECT_DURING_CONNECT)
        return reconnect_in_handler_during_connect();
    if (kind == "thread_start_callback_acts")
        return thread_start_callback_acts();
    if (kind == "reads_exactly_once_supervised")
        return reads_exactly_once_supervised();
    say("usage: lifetime_attack_probe CELL (a cell of lifetime_attack_cells.h)");
    return lifetime_attack::SETUP_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        say("usage: lifetime_attack_probe CELL");
        return lifetime_attack::SETUP_FAILED;
    }
    say(std::string("cell: ") + argv[1]);
    const int code = play(argv[1]);
    if (code != 0) {
        return code;
    }
    say("phase: main returns");
    return client_lifetime::any_check_failed() ? lifetime_attack::CHECK_FAILED : 0;
}
