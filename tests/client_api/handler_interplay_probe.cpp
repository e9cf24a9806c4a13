// handler_interplay_probe: plays one cell of the handler interplay table (handler_interplay_cells.h)
// in a process of its own, so that a cell that hangs can be killed and shown.
//
//   handler_interplay_probe ROW COLUMN SERVER_A SERVER_B [SERVER_C]
//
// Clients A and B, and C when a supervisor is in the cell, connect each to a stand-in of its own
// that leaves the connection's first heartbeat unanswered: all of them go into error about a second
// later. Each handler, in its call for that error, waits until every client's handler is inside its
// error call, so that the acts meet the other calls in progress on every run, whatever the clients'
// timing; then it acts: A's handler does the row's act to B, B's the column's to A, and a supervisor
// (C's handler, and A's or B's when its act is supervise) reconnects its own client, waits until
// every supervisor's own reconnect has returned (each then finds the others' calls still in
// progress), and reconnects the other clients of the pool, A, B, C in turn.
//
// Every act must come back within a bound (else the probe ends with HUNG and names the handlers
// still in their acts). Then main checks what the acts left: the clients' statuses, the connection
// threads (each connection let go in a handler ends on an engine_release thread), the reads a
// pass_reads act handed over (each comes back); brings every client left back to a working
// connection with a read called; destroys the clients; and checks that no connection thread is
// left and that no handler call began after its client's destruction returned. Every phase and
// check is said on standard output; the exit code is 0 when every check held, and one of the
// probe's own failure codes (handler_interplay_cells.h) otherwise.
//
// With two clients, the client an act lands on is in error and acted on by no one else: every
// answer is fixed. In a pool several handlers act on one client at once (a disconnect may land in
// another's connect): each answer is one of those such races allow, and so is a client's status.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tavik/tavik_client.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/connection_threads.h"
#include "tests/client_api/handler_interplay_cells.h"
#include "tests/client_api/heartbeat_error.h"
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
using handler_interplay::Act;
using client_test::is_into_error;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Result;
using tavik::TavikClient;
using Clock = std::chrono::steady_clock;
using Threads = std::map<std::string, std::string>;

/// The limit of one step of the cell, stretched with the test time scale: the clients going into
/// error, the handlers meeting, a handler's act, the threads settling, a destruction from main.
std::chrono::milliseconds step_wait() { return tavik::test::scaled(std::chrono::milliseconds(10000)); }

constexpr int A = 0;
constexpr int B = 1;
const char* const NAMES[] = {"A", "B", "C"};
constexpr int MAX_CLIENTS = 3;
/// The pass_reads act's reads: tags 1 to READS.
constexpr std::uint64_t READS = 4;
constexpr std::uint64_t SAMPLES = 4000;
/// The read each client left passes once main has brought it back: its tag is this plus its index.
constexpr std::uint64_t CHECK_READ_TAG = 100;
constexpr std::uint32_t PASS_WAIT_MS = 1000;
constexpr std::uint64_t FINISH_TIMEOUT_S = 10;
using client_test::STRIDE;

/// One client of the cell with what its handler does and has done.
struct Member {
    Act act = Act::nothing;
    // Written by main before the handlers run; then, until every act has returned, read or reset
    // only under `use`.
    std::unique_ptr<TavikClient> client;
    // Shared while another client's handler acts on the client, exclusive while one destroys it: a
    // supervisor may act on a client that a third one's handler destroys. (A handler never takes
    // its own client's: a destruction waits for that client's handler call in progress. Main,
    // coming once every act has returned, takes none.)
    std::shared_mutex use;
    HandlerLog log;
    std::atomic<bool> error_seen{false};       // its handler is in (or was in) its call for the error
    std::atomic<bool> own_reconnected{false};  // a supervisor: its own reconnect returned
    std::atomic<bool> acted{false};            // its handler's act returned
};

// The cell, fixed by the arguments before any thread starts.
int g_count = 2;
bool g_pool = false;
Member g_members[MAX_CLIENTS];
std::atomic<bool> g_reads_taken{false};  // the pass_reads act's reads were taken

std::string name_of(int index) { return NAMES[index]; }

bool all_members(const std::function<bool(const Member&)>& predicate) {
    for (int i = 0; i < g_count; ++i) {
        if (!predicate(g_members[i])) {
            return false;
        }
    }
    return true;
}

/// The client a two-client act lands on.
int other_of(int index) { return index == A ? B : A; }

/// Whether some handler's act destroys client `target`.
bool destroyed_in_cell(int target) {
    for (int i = 0; i < g_count; ++i) {
        if (g_members[i].act == Act::destroy && other_of(i) == target) {
            return true;
        }
    }
    return false;
}

template <typename T>
bool one_of(T value, std::initializer_list<T> allowed) {
    for (const T candidate : allowed) {
        if (value == candidate) {
            return true;
        }
    }
    return false;
}

/// Destroys client `target`, and checks that no call of its handler is in progress once that has
/// returned. REQUIRES: no other thread uses the client (a handler holds `use` for it; main comes
/// only once every act has returned).
void destroy(int target, const std::string& by) {
    Member& member = g_members[target];
    const auto start = Clock::now();
    member.client.reset();
    say(by + ": the destruction of " + name_of(target) + " returned after " + ms_since(start));
    member.log.waiting_destruction_returned(name_of(target));
}

/// Runs `act` on client `target` from another client's handler, unless the client is gone.
void with_client(int target, const std::function<void(TavikClient&)>& act) {
    Member& member = g_members[target];
    std::shared_lock<std::shared_mutex> lock(member.use);
    if (!member.client) {
        say("  " + name_of(target) + " is gone: left alone");
        return;
    }
    act(*member.client);
}

void reconnect(const std::string& who, int target, TavikClient& client) {
    const Result disconnected = client.disconnect();
    const Result connected = client.connect();
    say(who + ": " + name_of(target) + ".disconnect() answered " + tavik::to_string(disconnected) + ", connect() " +
        tavik::to_string(connected));
    if (!g_pool) {
        check(disconnected == Result::success && connected == Result::success,
              who + " reconnected " + name_of(target) + ", in error (success, success)");
        return;
    }
    // Another handler's disconnect may land between these two calls, or in this connect (which
    // then answers failed); a connect during the client's destruction answers failed.
    check(one_of(disconnected, {Result::success, Result::no_connection}) &&
                  one_of(connected, {Result::success, Result::already_connected, Result::failed}),
          who + "'s reconnect of " + name_of(target) + " answered as a pool's racing reconnects may");
}

void pass_reads(const std::string& who, int target, TavikClient& client) {
    std::vector<tavik::Read> reads;
    for (std::uint64_t tag = 1; tag <= READS; ++tag) {
        reads.push_back(client_test::make_read(tag, SAMPLES));
    }
    const PassReadResult passed = client.pass_reads(reads, PASS_WAIT_MS);
    say(who + ": " + name_of(target) + ".pass_reads() answered " + tavik::to_string(passed));
    if (passed == PassReadResult::success) {
        check(g_pool && reads.empty(), who + "'s reads were taken (by a client of the pool, reconnected)");
        g_reads_taken = true;
        return;
    }
    bool in_order = reads.size() == READS;
    for (std::size_t i = 0; in_order && i < reads.size(); ++i) {
        in_order = reads[i].get_read_tag() == i + 1;
    }
    check(passed == PassReadResult::not_accepting_reads && in_order,
          who + "'s reads were refused as not_accepting_reads and are all back, in order");
}

void query_status(const std::string& who, int target, const TavikClient& client) {
    const ConnectionStatus status = client.get_status();
    const std::string message = client.get_error_message();
    say(who + ": " + name_of(target) + " is " + tavik::to_string(status) + ", error message \"" + message + "\"");
    if (!g_pool) {
        const std::string timed_out = "[" + tavik::to_string(Result::timed_out) + "] ";
        check(status == ConnectionStatus::error && message.rfind(timed_out, 0) == 0 &&
                      message.find("HEARTBEAT_PING") != std::string::npos,
              who + " found " + name_of(target) + " in error after its heartbeat's time-out");
    }
}

/// A supervisor's call for its client's error: its own client first, then the others of the pool.
void supervise(int self, TavikClient& own) {
    const std::string who = "supervisor " + name_of(self);
    reconnect(who, self, own);
    g_members[self].own_reconnected = true;
    check(poll_until(step_wait(),
                     [] {
                         return all_members(
                                 [](const Member& m) { return m.act != Act::supervise || m.own_reconnected; });
                     }),
          who + " saw every supervisor's own reconnect return");
    for (int target = 0; target < g_count; ++target) {
        if (target != self) {
            with_client(target, [&](TavikClient& client) { reconnect(who, target, client); });
        }
    }
}

void act(int self, TavikClient& own) {
    const std::string who = "handler " + name_of(self);
    const int target = other_of(self);
    switch (g_members[self].act) {
    case Act::nothing:
        return;
    case Act::supervise:
        supervise(self, own);
        return;
    case Act::destroy: {
        const std::unique_lock<std::shared_mutex> lock(g_members[target].use);
        destroy(target, who);
        return;
    }
    case Act::reconnect:
        with_client(target, [&](TavikClient& client) { reconnect(who, target, client); });
        return;
    case Act::disconnect:
        with_client(target, [&](TavikClient& client) {
            const Result disconnected = client.disconnect();
            say(who + ": " + name_of(target) + ".disconnect() answered " + tavik::to_string(disconnected));
            check(g_pool ? one_of(disconnected, {Result::success, Result::no_connection})
                         : disconnected == Result::success,
                  who + "'s disconnect of " + name_of(target) + " answered as it may");
        });
        return;
    case Act::finish:
        with_client(target, [&](TavikClient& client) {
            const Result finished = client.finish(FINISH_TIMEOUT_S);
            say(who + ": " + name_of(target) + ".finish() answered " + tavik::to_string(finished));
            // In a pool the client may be in error, connected (no read to wait for), or
            // disconnected by a supervisor meanwhile.
            check(g_pool ? one_of(finished, {Result::failed, Result::success, Result::no_connection, Result::not_ready})
                         : finished == Result::failed,
                  who + "'s finish of " + name_of(target) + " answered as it may");
        });
        return;
    case Act::pass_reads:
        with_client(target, [&](TavikClient& client) { pass_reads(who, target, client); });
        return;
    case Act::query_status:
        with_client(target, [&](TavikClient& client) { query_status(who, target, client); });
        return;
    }
}

/// Every client's handler: in its call for its client's error, meets the other handlers there,
/// then acts.
void on_change(int self, TavikClient& own, ConnectionStatus previous, ConnectionStatus status) {
    Member& member = g_members[self];
    if (!is_into_error(previous, status) || member.error_seen.exchange(true)) {
        return;
    }
    say("handler " + name_of(self) + ": in its error call");
    check(poll_until(step_wait(), [] { return all_members([](const Member& m) { return m.error_seen.load(); }); }),
          "handler " + name_of(self) + " met every other handler inside its error call");
    const auto start = Clock::now();
    act(self, own);
    say("handler " + name_of(self) + ": its act (" + handler_interplay::name_of(member.act) + ") returned after " +
        ms_since(start));
    member.acted = true;
}

void connect_client(int index, const std::string& server) {
    Member& member = g_members[index];
    member.client = std::make_unique<TavikClient>(server, client_test::CONFIG, "", false);
    TavikClient* const self = member.client.get();
    if (self->set_params(client_test::quick_error_params()) != Result::success ||
        self->set_state_change_handler([index, self](ConnectionStatus previous, ConnectionStatus status, std::string) {
            const HandlerCall call(g_members[index].log);
            on_change(index, *self, previous, status);
        }) != Result::success) {
        give_up(handler_interplay::SETUP_FAILED, name_of(index) + " refused its set-up");
    }
    const Result connected = self->connect();
    if (connected != Result::success) {
        give_up(handler_interplay::SETUP_FAILED,
                name_of(index) + ".connect() answered " + tavik::to_string(connected) + ": " +
                        self->get_error_message());
    }
}

/// The statuses client `index` may be left in once every act has returned.
std::set<ConnectionStatus> statuses_left(int index) {
    const Act act_on_it = g_members[other_of(index)].act;
    if (g_pool) {
        // Reconnected by every supervisor; a disconnect (or finish) may land last, or in another's
        // connect.
        return {ConnectionStatus::connected, ConnectionStatus::disconnected};
    }
    switch (act_on_it) {
    case Act::reconnect:
        return {ConnectionStatus::connected};
    case Act::disconnect:
        return {ConnectionStatus::disconnected};
    default:
        return {ConnectionStatus::error};
    }
}

/// Collects called reads from `client` until `count` have come or the step's wait passed.
std::vector<tavik::Read> collect(TavikClient& client, std::size_t count) {
    std::vector<tavik::Read> reads;
    poll_until(step_wait(), [&] {
        std::vector<std::vector<tavik::Read>> groups;
        client.get_completed_reads(groups);
        for (auto& group : groups) {
            for (auto& read : group) {
                reads.push_back(std::move(read));
            }
        }
        return reads.size() >= count;
    });
    return reads;
}

/// Checks that `reads` are the reads of `tags`, each once, called as the stand-in calls it (or
/// handed back unprocessed, when `may_be_unprocessed`).
void check_reads(const std::vector<tavik::Read>& reads, const std::set<std::uint64_t>& tags, bool may_be_unprocessed,
                 const std::string& what) {
    std::set<std::uint64_t> seen;
    int unprocessed = 0;
    bool as_called = reads.size() == tags.size();
    for (const tavik::Read& read : reads) {
        const std::uint64_t tag = read.get_read_tag();
        as_called = as_called && tags.count(tag) == 1 && seen.insert(tag).second;
        const std::string sequence = client_test::sequence_of(read);
        if (sequence.empty() && may_be_unprocessed) {
            ++unprocessed;
            continue;
        }
        as_called = as_called &&
                    sequence == client_test::expected_call(client_test::read_id_of(tag),
                                                           client_test::signal_of(tag, SAMPLES), STRIDE)
                                        .sequence;
    }
    check(as_called, what + " (" + std::to_string(reads.size()) + " back, " + std::to_string(unprocessed) +
                             " of them unprocessed)");
}

/// What the acts left: statuses, threads, reads taken.
void check_left(const Threads& baseline) {
    int alive = 0;
    int connected = 0;
    for (int i = 0; i < g_count; ++i) {
        const Member& member = g_members[i];
        check((member.client == nullptr) == destroyed_in_cell(i),
              name_of(i) + (destroyed_in_cell(i) ? " is gone, destroyed by a handler" : " is still there"));
        if (!member.client) {
            continue;
        }
        ++alive;
        const ConnectionStatus status = member.client->get_status();
        connected += status == ConnectionStatus::connected ? 1 : 0;
        check(statuses_left(i).count(status) == 1, name_of(i) + " is left " + tavik::to_string(status));
    }
    // Each connection let go in a handler ends on an engine_release thread: what is left is the
    // current connection of every client, and a worker for each connected one.
    check_connections_left(baseline, alive, connected, step_wait(), "the connections let go in the handlers ended");
    if (g_reads_taken) {
        const bool target_alive = g_members[A].client != nullptr;
        check(target_alive, "the client that took the reads is there to collect them");
        if (target_alive) {
            std::set<std::uint64_t> tags;
            for (std::uint64_t tag = 1; tag <= READS; ++tag) {
                tags.insert(tag);
            }
            // A supervisor's disconnect after the reads were taken hands them back unprocessed.
            check_reads(collect(*g_members[A].client, READS), tags, true,
                        "every read A took came back once, called or handed back unprocessed");
        }
    }
}

/// Brings every client left to a working connection, and has a read called through it.
void check_usable() {
    for (int i = 0; i < g_count; ++i) {
        TavikClient* const client = g_members[i].client.get();
        if (client == nullptr) {
            continue;
        }
        if (client->get_status() == ConnectionStatus::error) {
            check(client->disconnect() == Result::success, name_of(i) + ", in error, disconnects");
        }
        if (client->get_status() != ConnectionStatus::connected) {
            const Result connected = client->connect();
            check(connected == Result::success, name_of(i) + " connects again (" + tavik::to_string(connected) + ")");
        }
        const std::uint64_t tag = CHECK_READ_TAG + static_cast<std::uint64_t>(i);
        tavik::Read read = client_test::make_read(tag, SAMPLES);
        const PassReadResult passed = client->pass_read(read, PASS_WAIT_MS);
        check(passed == PassReadResult::success, name_of(i) + " takes a read (" + tavik::to_string(passed) + ")");
        if (passed == PassReadResult::success) {
            check_reads(collect(*client, 1), {tag}, false, name_of(i) + "'s read came back called");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto row = argc > 2 ? handler_interplay::act_named(argv[1]) : std::nullopt;
    const auto column = argc > 2 ? handler_interplay::act_named(argv[2]) : std::nullopt;
    if (!row || !column || !handler_interplay::is_playable(*row, *column) ||
        argc != 3 + handler_interplay::clients_of(*row, *column)) {
        say("usage: handler_interplay_probe ROW COLUMN SERVER_A SERVER_B [SERVER_C, with a supervisor]");
        return handler_interplay::SETUP_FAILED;
    }
    g_count = handler_interplay::clients_of(*row, *column);
    g_pool = handler_interplay::has_pool(*row, *column);
    g_members[A].act = *row;
    g_members[B].act = *column;
    if (g_pool) {
        g_members[2].act = Act::supervise;
    }
    say(std::string("cell: A's handler does ") + argv[1] + " to B while B's handler does " + argv[2] + " to A" +
        (g_pool ? " (C's handler supervises the pool A, B, C)" : ""));
    const Threads baseline = tavik::test::thread_names();

    for (int i = 0; i < g_count; ++i) {
        connect_client(i, argv[3 + i]);
    }
    say("phase: connected; waiting for the errors");
    if (!poll_until(step_wait(), [] { return all_members([](const Member& m) { return m.error_seen.load(); }); })) {
        give_up(handler_interplay::SETUP_FAILED, "not every client went into error");
    }
    if (!poll_until(step_wait(), [] { return all_members([](const Member& m) { return m.acted.load(); }); })) {
        std::string stuck;
        for (int i = 0; i < g_count; ++i) {
            stuck += g_members[i].acted ? "" : " " + name_of(i);
        }
        give_up(handler_interplay::HUNG, "handlers still in their acts after " +
                                                 std::to_string(step_wait().count()) + " ms:" + stuck);
    }
    say("phase: every act returned");

    check_left(baseline);
    check_usable();
    for (int i = 0; i < g_count; ++i) {
        if (g_members[i].client) {
            tavik::test::returns_within(step_wait(), [i] { destroy(i, "main"); }, "destroying " + name_of(i));
        }
    }
    check_threads_end(baseline, step_wait(), "no connection thread is left once every client is destroyed");
    for (int i = 0; i < g_count; ++i) {
        g_members[i].log.check_calls(name_of(i));
    }
    say("phase: main returns");
    return client_lifetime::any_check_failed() ? handler_interplay::CHECK_FAILED : 0;
}
