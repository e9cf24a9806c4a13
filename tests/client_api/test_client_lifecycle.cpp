// The exported client's lifecycle as applications drive it: a state-change handler that
// reconnects after an error or destroys its own client, a handler's connect while the client is
// being destroyed, destruction while a handler of the client (or of another client) runs, and
// reads handed back by one connection that must still be collectible after the next connect, also
// while another thread reconnects over and over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/connection_threads.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/support/bounded_call.h"
#include "tests/support/thread_names.h"

namespace {

using client_test::CONFIG;
using client_test::drop_first_heartbeat;
using client_test::is_into_error;
using client_test::quick_error_params;
using client_test::Standin;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Read;
using tavik::Result;
using tavik::TavikClient;
using tavik::test::thread_names;
using tavik::test::threads_named;
using vorn::data_wrappers::Metadata;

constexpr std::uint32_t PASS_WAIT_MS = 10000;
/// Waits until no connection thread is left but those that were there at `baseline` (the
/// stand-in's); true when it came to that. Threads are told apart by id: a thread that has just
/// started may not carry its name yet.
bool threads_back_to(const std::map<std::string, std::string>& baseline, const std::string& what) {
    std::vector<std::string> left;
    const bool back = tavik::test::wait_for(tavik::test::generous_wait(), [&] {
        left = client_test::connection_threads_since(baseline);
        return left.empty();
    }, what);
    for (const std::string& name : left) {
        ADD_FAILURE() << "thread " << name << " is left";
    }
    return back;
}

std::string sequence_expected_for(std::uint64_t read_tag, std::uint64_t samples) {
    return client_test::expected_call(client_test::read_id_of(read_tag), client_test::signal_of(read_tag, samples), 5)
            .sequence;
}

// The common recovery: on an error, the handler disconnects and connects again. The new
// connection works, the client stays usable from other threads, the old connection's threads
// end, and handler calls never overlap, also across the two connections.
TEST(ClientLifecycle, HandlerThatReconnectsAfterAnErrorGetsAWorkingConnection) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<ConnectionStatus, ConnectionStatus>> changes;
        std::promise<std::pair<Result, Result>> reconnected;  // disconnect's and connect's answers
        bool reconnect_done = false;
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
    };
    const auto seen = std::make_shared<Seen>();
    std::future<std::pair<Result, Result>> reconnected = seen->reconnected.get_future();

    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(quick_error_params()), Result::success);
    TavikClient* const self = client.get();
    ASSERT_EQ(client->set_state_change_handler([seen, self](ConnectionStatus previous, ConnectionStatus status,
                                                            std::string) {
        if (seen->running.fetch_add(1) != 0) {
            seen->overlapped = true;
        }
        bool reconnect = false;
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->changes.emplace_back(previous, status);
            reconnect = is_into_error(previous, status) && !seen->reconnect_done;
            seen->reconnect_done = seen->reconnect_done || reconnect;
        }
        if (reconnect) {
            const Result disconnected = self->disconnect();
            const Result connected = self->connect();
            seen->reconnected.set_value({disconnected, connected});
        }
        seen->running.fetch_sub(1);
    }), Result::success);
    const std::map<std::string, std::string> before_connect = thread_names();

    drop_first_heartbeat(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(reconnected.wait_for(tavik::test::generous_wait()), std::future_status::ready)
            << "connect called from the handler never returned";
    const std::pair<Result, Result> answers = reconnected.get();
    EXPECT_EQ(answers.first, Result::success);
    EXPECT_EQ(answers.second, Result::success);

    // Usable from this thread: connected, the setters refused, a read called.
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
    EXPECT_EQ(client->set_params(Metadata()), Result::already_connected);
    EXPECT_EQ(client->connect(), Result::already_connected);
    constexpr std::uint64_t SAMPLES = 4000;
    Read read = client_test::make_read(7, SAMPLES);
    ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    const auto calls = client_test::collect(*client, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(client_test::sequence_of(calls.front().front().front()), sequence_expected_for(7, SAMPLES));

    // The replaced connection's worker and notifier have ended: one of each is left.
    tavik::test::wait_for(tavik::test::generous_wait(), [] {
        return threads_named("client_worker") == 1 && threads_named("conn_state_ntfy") == 1;
    }, "the replaced connection's threads to end");

    EXPECT_EQ(client->finish(60), Result::success);
    client.reset();
    EXPECT_TRUE(threads_back_to(before_connect, "every thread of the client to end"));
    EXPECT_FALSE(seen->overlapped) << "two handler calls ran at once";

    // The first connection's walk to connected, its error, then the second connection's walk: the
    // old connection's change out of error, queued behind the handler call that replaced it, is
    // not delivered.
    std::lock_guard<std::mutex> lock(seen->mutex);
    const auto into_error = std::find_if(seen->changes.begin(), seen->changes.end(),
                                         [](const auto& change) { return is_into_error(change.first, change.second); });
    ASSERT_NE(into_error, seen->changes.end());
    EXPECT_EQ(*into_error, std::make_pair(ConnectionStatus::connected, ConnectionStatus::error));
    ASSERT_NE(into_error + 1, seen->changes.end());
    EXPECT_EQ(*(into_error + 1), std::make_pair(ConnectionStatus::disconnected, ConnectionStatus::preparing_connection));
    EXPECT_EQ(seen->changes.back(), std::make_pair(ConnectionStatus::connected, ConnectionStatus::disconnected));
}

// A handler that drops the last owner of its client: destruction completes, and every thread the
// client started ends.
TEST(ClientLifecycle, HandlerThatDestroysItsClientEndsEveryThreadOfIt) {
    struct Owner {
        std::unique_ptr<TavikClient> client;
        std::promise<void> connect_returned;  // the test thread is done with the client
        std::shared_future<void> may_destroy = connect_returned.get_future().share();
        std::promise<void> destroyed;
    };
    const auto owner = std::make_shared<Owner>();
    std::future<void> destroyed = owner->destroyed.get_future();

    Standin standin;
    owner->client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    TavikClient& client = *owner->client;
    ASSERT_EQ(client.set_params(quick_error_params()), Result::success);
    // Holds the owner weakly: the handler belongs to the client it destroys.
    const std::weak_ptr<Owner> weak_owner = owner;
    ASSERT_EQ(client.set_state_change_handler([weak_owner](ConnectionStatus previous, ConnectionStatus status,
                                                           std::string) {
        const auto held = weak_owner.lock();
        if (held && held->client && is_into_error(previous, status) &&
            held->may_destroy.wait_for(tavik::test::generous_wait()) == std::future_status::ready) {
            held->client.reset();
            held->destroyed.set_value();
        }
    }), Result::success);
    const std::map<std::string, std::string> before_connect = thread_names();

    drop_first_heartbeat(standin);
    ASSERT_EQ(client.connect(), Result::success) << client.get_error_message();
    owner->connect_returned.set_value();
    ASSERT_EQ(destroyed.wait_for(tavik::test::generous_wait()), std::future_status::ready)
            << "destroying the client from its handler never returned";
    EXPECT_TRUE(threads_back_to(before_connect, "every thread of the destroyed client to end"));
}

// A handler's connect while another thread destroys the client is refused: no connection is
// made behind the destruction.
TEST(ClientLifecycle, HandlerConnectDuringDestructionFails) {
    struct Seen {
        std::mutex mutex;
        std::vector<Result> connects;
    };
    const auto seen = std::make_shared<Seen>();
    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    TavikClient* const self = client.get();
    ASSERT_EQ(client->set_state_change_handler([seen, self](ConnectionStatus previous, ConnectionStatus status,
                                                            std::string) {
        if (previous == ConnectionStatus::connected && status == ConnectionStatus::disconnected) {
            const Result result = self->connect();
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->connects.push_back(result);
        }
    }), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    const std::size_t connects_before = standin.server().requests().count("CONNECT");

    client.reset();
    std::lock_guard<std::mutex> lock(seen->mutex);
    ASSERT_EQ(seen->connects.size(), 1u) << "the destruction's change to disconnected is delivered";
    EXPECT_EQ(seen->connects.front(), Result::failed);
    EXPECT_EQ(standin.server().requests().count("CONNECT"), connects_before);
}

/// Every read of `calls`, in the order the calls returned them.
std::vector<std::uint64_t> tags_in_order(const std::vector<std::vector<std::vector<Read>>>& calls) {
    std::vector<std::uint64_t> tags;
    for (const auto& groups : calls) {
        for (const auto& group : groups) {
            for (const Read& read : group) {
                tags.push_back(read.get_read_tag());
            }
        }
    }
    return tags;
}

/// Connects `client` to the stand-in answering each first called block 300 ms late, passes reads
/// of tags 1 to `count`, disconnects (every read is back, called or not, and none collected), and
/// connects again with the stand-in at full speed.
void reconnect_with_reads_handed_back(Standin& standin, TavikClient& client, std::uint64_t count,
                                      std::uint64_t samples) {
    standin_server::FaultRule slow;
    slow.kind = "GET_FIRST_CALLED_BLOCK";
    slow.times = 0;
    slow.action = standin_server::FaultAction::delay;
    slow.delay_ms = 300;
    standin.server().add_fault(slow);
    ASSERT_EQ(client.set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client.connect(), Result::success) << client.get_error_message();
    for (std::uint64_t tag = 1; tag <= count; ++tag) {
        Read read = client_test::make_read(tag, samples);
        ASSERT_EQ(client.pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    }
    ASSERT_EQ(client.disconnect(), Result::success);
    ASSERT_EQ(client.num_completed_reads(), count) << "every read back, called or not";

    standin.server().clear_faults();
    ASSERT_EQ(client.connect(), Result::success) << client.get_error_message();
}

// Reads that disconnect handed back are still there after the next connect, ahead of the new
// connection's reads.
TEST(ClientLifecycle, ReadsHandedBackByDisconnectAreCollectibleAfterConnect) {
    constexpr std::uint64_t READS = 10;
    constexpr std::uint64_t SAMPLES = 4000;
    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_NO_FATAL_FAILURE(reconnect_with_reads_handed_back(standin, *client, READS, SAMPLES));
    EXPECT_EQ(client->num_completed_reads(), READS);
    Read late = client_test::make_read(READS + 1, SAMPLES);
    ASSERT_EQ(client->pass_read(late, PASS_WAIT_MS), PassReadResult::success);
    const std::vector<std::uint64_t> tags = tags_in_order(client_test::collect(*client, READS + 1));
    ASSERT_EQ(tags.size(), READS + 1);
    EXPECT_EQ(std::set<std::uint64_t>(tags.begin(), tags.end() - 1).size(), READS);
    EXPECT_EQ(*std::max_element(tags.begin(), tags.end() - 1), READS);
    EXPECT_EQ(tags.back(), READS + 1) << "the new connection's read comes after the old one's";
    EXPECT_EQ(client->num_completed_reads(), 0u);
    EXPECT_EQ(client->finish(60), Result::success);
}

// One thread passes reads, one collects every millisecond, one disconnects and connects again
// over and over: every read the client accepted comes back, exactly once.
TEST(ClientLifecycle, NoAcceptedReadIsLostWhileAnotherThreadReconnects) {
    constexpr int RECONNECTS = 20;
    constexpr std::uint64_t SAMPLES = 2000;
    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    std::atomic<bool> stop{false};
    std::mutex returned_mutex;
    std::map<std::uint64_t, int> returned;
    const auto collect_once = [&] {
        std::vector<std::vector<Read>> groups;
        client->get_completed_reads(groups);
        std::lock_guard<std::mutex> lock(returned_mutex);
        for (const auto& group : groups) {
            for (const Read& read : group) {
                ++returned[read.get_read_tag()];
            }
        }
    };
    auto collector = std::async(std::launch::async, [&] {
        while (!stop) {
            collect_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto producer = std::async(std::launch::async, [&] {
        std::vector<std::uint64_t> accepted;
        for (std::uint64_t tag = 1; !stop; ++tag) {
            Read read = client_test::make_read(tag, SAMPLES);
            if (client->pass_read(read, 100) == PassReadResult::success) {
                accepted.push_back(tag);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return accepted;
    });
    for (int round = 0; round < RECONNECTS; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(client->disconnect(), Result::success) << "round " << round;
        ASSERT_EQ(client->connect(), Result::success) << "round " << round << ": " << client->get_error_message();
    }
    stop = true;
    ASSERT_EQ(producer.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    ASSERT_EQ(collector.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    const std::vector<std::uint64_t> accepted = producer.get();
    ASSERT_GT(accepted.size(), 0u);
    EXPECT_EQ(client->finish(60), Result::success);
    collect_once();

    std::lock_guard<std::mutex> lock(returned_mutex);
    std::size_t missing = 0;
    std::size_t repeated = 0;
    for (const std::uint64_t tag : accepted) {
        const auto found = returned.find(tag);
        missing += found == returned.end() ? 1 : 0;
        repeated += found != returned.end() && found->second > 1 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << accepted.size() << " accepted";
    EXPECT_EQ(repeated, 0u);
    EXPECT_EQ(returned.size(), accepted.size()) << "no read that was not accepted";
}

// --- Destruction against handler calls ------------------------------------------------------------

/// How long each new connection's worker pauses in its thread-start callback (an application that
/// names or pins its threads); a plain function pointer, so a global.
std::atomic<int> g_thread_start_pause_ms{0};
/// Workers that have entered a pause of the callback: a test waits for one to know that a connect
/// is under way and lasts.
std::atomic<int> g_paused_thread_starts{0};
/// Workers that have run the callback and not yet ended. Counted down by a thread-local object as
/// its thread ends, so before a join of that thread returns (a thread's name may still be listed
/// for a moment after that).
std::atomic<int> g_workers_running{0};

struct WorkerLife {
    WorkerLife() { g_workers_running.fetch_add(1); }
    ~WorkerLife() { g_workers_running.fetch_sub(1); }
    WorkerLife(const WorkerLife&) = delete;
    WorkerLife& operator=(const WorkerLife&) = delete;
};

void pausing_thread_start() {
    thread_local const WorkerLife life;
    const int pause_ms = g_thread_start_pause_ms.load();
    if (pause_ms > 0) {
        g_paused_thread_starts.fetch_add(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
}

/// Leaves the thread-start pause as the next test expects it: none.
class ThreadStartPause : public ::testing::Test {
protected:
    void TearDown() override {
        g_thread_start_pause_ms = 0;
        g_paused_thread_starts = 0;
    }
};

/// Calls of a handler, counted where they outlive the client.
struct HandlerCallLog {
    std::atomic<int> started{0};
    std::atomic<int> returned{0};

    bool running() const { return started.load() != returned.load(); }
};

struct ReconnectDuringDestruction {
    int thread_start_pause_ms;  // the new connection's worker pauses so long before it connects
    int destroy_after_ms;       // after the handler entered connect
};

class DestructionDuringReconnect : public ThreadStartPause,
                                   public ::testing::WithParamInterface<ReconnectDuringDestruction> {};

// On an error the handler disconnects and connects again; meanwhile another thread destroys the
// client. Destruction returns only once that handler call has returned (the handler still uses
// the client after its connect), no handler call starts afterwards, and every thread of the
// client ends.
TEST_P(DestructionDuringReconnect, WaitsForTheHandlerAndEndsEveryThread) {
    struct Seen {
        HandlerCallLog calls;
        std::atomic<bool> reconnecting{false};
        std::atomic<bool> reconnect_done{false};
        std::promise<void> entered_connect;
    };
    const auto seen = std::make_shared<Seen>();
    std::future<void> entered_connect = seen->entered_connect.get_future();

    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(quick_error_params()), Result::success);
    ASSERT_EQ(client->set_callback_function(&pausing_thread_start), Result::success);
    TavikClient* const self = client.get();
    const int pause_ms = GetParam().thread_start_pause_ms;
    ASSERT_EQ(client->set_state_change_handler([seen, self, pause_ms](ConnectionStatus previous,
                                                                      ConnectionStatus status, std::string) {
        seen->calls.started.fetch_add(1);
        if (is_into_error(previous, status) && !seen->reconnecting.exchange(true)) {
            self->disconnect();
            g_thread_start_pause_ms = pause_ms;
            seen->entered_connect.set_value();
            self->connect();
            // Still the client's: its destruction has not returned.
            self->get_status();
            self->get_error_message();
            seen->reconnect_done = true;
        }
        seen->calls.returned.fetch_add(1);
    }), Result::success);
    const std::map<std::string, std::string> before_connect = thread_names();

    drop_first_heartbeat(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(entered_connect.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().destroy_after_ms));

    tavik::test::returns_within(tavik::test::generous_wait(), [&] { client.reset(); },
                                "destruction while the handler reconnects");
    EXPECT_TRUE(seen->reconnect_done) << "destruction returned before the handler's reconnect";
    EXPECT_FALSE(seen->calls.running()) << "destruction returned while a handler call ran";
    const int calls_at_destruction = seen->calls.started.load();
    EXPECT_TRUE(threads_back_to(before_connect, "every thread of the destroyed client to end"));
    EXPECT_EQ(seen->calls.started.load(), calls_at_destruction) << "a handler call started after destruction";
}

INSTANTIATE_TEST_SUITE_P(Client, DestructionDuringReconnect,
                         ::testing::Values(ReconnectDuringDestruction{300, 0}, ReconnectDuringDestruction{300, 2},
                                           ReconnectDuringDestruction{300, 20}, ReconnectDuringDestruction{0, 0},
                                           ReconnectDuringDestruction{0, 2}),
                         [](const ::testing::TestParamInfo<ReconnectDuringDestruction>& info) {
                             return "start_pause_" + std::to_string(info.param.thread_start_pause_ms) +
                                    "ms_destroyed_after_" + std::to_string(info.param.destroy_after_ms) + "ms";
                         });

/// The stand-in refuses the connection's first heartbeat: the connection goes into error at once,
/// whatever the request time-out (a short one can expire on a busy machine before a configuration
/// has loaded).
void refuse_first_heartbeat(Standin& standin) {
    standin_server::FaultRule rule;
    rule.kind = "HEARTBEAT_PING";
    rule.action = standin_server::FaultAction::bad_request;
    rule.text = "heartbeat refused by the test";
    standin.server().add_fault(rule);
}

// On an error the handler disconnects and connects again, the new worker slow to start; another
// thread destroys the client while that connect waits, and the stand-in answers every goodbye
// 300 ms late from then on. Destruction waits for the handler's connect and then joins the new
// connection's worker itself: when it returns, no worker of the client runs. (The handler's
// disconnect joined the old worker; only the let-go connection's notifier and messaging threads
// may still end on "engine_release".)
using DestructionDuringAHandlersReconnect = ThreadStartPause;

TEST_F(DestructionDuringAHandlersReconnect, ReturnsOnlyOnceTheNewConnectionsWorkerHasEnded) {
    struct Seen {
        HandlerCallLog calls;
        std::atomic<bool> reconnecting{false};
        std::atomic<bool> connect_returned{false};
        std::atomic<Result> connect_answer{Result::failed};
    };
    const auto seen = std::make_shared<Seen>();
    const int pause_ms = static_cast<int>(tavik::test::scaled(std::chrono::milliseconds(300)).count());

    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client->set_callback_function(&pausing_thread_start), Result::success);
    TavikClient* const self = client.get();
    ASSERT_EQ(client->set_state_change_handler([seen, self, pause_ms](ConnectionStatus previous,
                                                                      ConnectionStatus status, std::string) {
        seen->calls.started.fetch_add(1);
        if (is_into_error(previous, status) && !seen->reconnecting.exchange(true)) {
            self->disconnect();
            g_thread_start_pause_ms = pause_ms;
            seen->connect_answer = self->connect();
            seen->connect_returned = true;
        }
        seen->calls.returned.fetch_add(1);
    }), Result::success);
    const std::map<std::string, std::string> before_connect = thread_names();
    ASSERT_EQ(g_workers_running.load(), 0) << "a worker of an earlier test still runs";

    refuse_first_heartbeat(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_TRUE(tavik::test::wait_for(tavik::test::generous_wait(), [] { return g_paused_thread_starts.load() == 1; },
                                      "the handler's connect to start its worker"));
    standin_server::FaultRule late_goodbye;
    late_goodbye.kind = "DISCONNECT";
    late_goodbye.times = 0;
    late_goodbye.action = standin_server::FaultAction::delay;
    late_goodbye.delay_ms = 300;
    standin.server().add_fault(late_goodbye);

    // Taken the moment destruction returns, before the new worker could end anywhere else.
    int workers_left = -1;
    bool connect_had_returned = false;
    bool call_running = true;
    tavik::test::returns_within(tavik::test::generous_wait(), [&] {
        client.reset();
        workers_left = g_workers_running.load();
        connect_had_returned = seen->connect_returned;
        call_running = seen->calls.running();
    }, "destruction while the handler's connect waits for its worker");
    EXPECT_EQ(workers_left, 0) << "a worker of the destroyed client still ran when destruction returned";
    EXPECT_TRUE(connect_had_returned) << "destruction returned before the handler's connect";
    EXPECT_FALSE(call_running) << "destruction returned while a handler call ran";
    EXPECT_EQ(seen->connect_answer.load(), Result::success);
    const int calls_at_destruction = seen->calls.started.load();
    EXPECT_TRUE(threads_back_to(before_connect, "every thread of the destroyed client to end"));
    EXPECT_EQ(seen->calls.started.load(), calls_at_destruction) << "a handler call started after destruction";
}

// Client A's handler destroys client B while B's handler is running (it sleeps, then reads B's
// status): the destruction waits for B's handler call as from any other thread, and no call of
// B's handler starts afterwards.
TEST(ClientLifecycle, AHandlerDestroyingAnotherClientWaitsForThatClientsHandler) {
    constexpr auto B_HANDLER_SLEEP = std::chrono::milliseconds(300);
    struct Seen {
        std::unique_ptr<TavikClient> b;
        HandlerCallLog b_calls;
        std::atomic<bool> b_holds{false};  // B's handler sleeps in its call once set
        std::promise<void> b_entered;
        std::atomic<bool> destroying{false};
        std::promise<bool> destroyed;  // whether B's handler call was still running then
        int b_calls_at_destruction = 0;
    };
    const auto seen = std::make_shared<Seen>();
    std::future<void> b_entered = seen->b_entered.get_future();
    std::future<bool> destroyed = seen->destroyed.get_future();

    Standin standin;
    seen->b = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    TavikClient* const b = seen->b.get();
    ASSERT_EQ(b->set_params(client_test::test_params()), Result::success);
    const std::weak_ptr<Seen> weak = seen;
    ASSERT_EQ(b->set_state_change_handler([weak, b, B_HANDLER_SLEEP](ConnectionStatus, ConnectionStatus status,
                                                                      std::string) {
        const auto held = weak.lock();
        if (!held) {
            return;
        }
        held->b_calls.started.fetch_add(1);
        if (held->b_holds && status == ConnectionStatus::disconnected) {
            held->b_entered.set_value();
            std::this_thread::sleep_for(B_HANDLER_SLEEP);
            b->get_status();
            b->get_error_message();
        }
        held->b_calls.returned.fetch_add(1);
    }), Result::success);
    ASSERT_EQ(b->connect(), Result::success) << b->get_error_message();

    TavikClient a(standin.address(), CONFIG, "", false);
    ASSERT_EQ(a.set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(a.set_state_change_handler([weak](ConnectionStatus, ConnectionStatus, std::string) {
        const auto held = weak.lock();
        if (held && !held->destroying.exchange(true)) {
            held->b.reset();
            held->b_calls_at_destruction = held->b_calls.started.load();
            held->destroyed.set_value(held->b_calls.running());
        }
    }), Result::success);

    seen->b_holds = true;
    ASSERT_EQ(b->disconnect(), Result::success);
    ASSERT_EQ(b_entered.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    ASSERT_EQ(a.connect(), Result::success) << a.get_error_message();
    ASSERT_EQ(destroyed.wait_for(tavik::test::generous_wait()), std::future_status::ready)
            << "destroying B from A's handler never returned";
    EXPECT_FALSE(destroyed.get()) << "B was destroyed while its handler call ran";
    std::this_thread::sleep_for(B_HANDLER_SLEEP);
    EXPECT_EQ(seen->b_calls.started.load(), seen->b_calls_at_destruction)
            << "a call of B's handler started after B's destruction";
    EXPECT_EQ(a.finish(60), Result::success);
}

// A handler that reconnects twice in one call: once it returns, only the last connection's changes
// reach it; the replaced second connection's changes, queued behind the call, are not delivered.
TEST(ClientLifecycle, AHandlerThatReconnectsTwiceSeesOnlyTheLastConnectionsChanges) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<ConnectionStatus, ConnectionStatus>> changes;
        std::vector<Result> answers;
        std::promise<void> reconnected;
        std::atomic<bool> reconnect_done{false};
    };
    const auto seen = std::make_shared<Seen>();
    std::future<void> reconnected = seen->reconnected.get_future();

    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(quick_error_params()), Result::success);
    TavikClient* const self = client.get();
    ASSERT_EQ(client->set_state_change_handler([seen, self](ConnectionStatus previous, ConnectionStatus status,
                                                            std::string) {
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->changes.emplace_back(previous, status);
        }
        if (is_into_error(previous, status) && !seen->reconnect_done.exchange(true)) {
            std::vector<Result> answers{self->disconnect(), self->connect(), self->disconnect(), self->connect()};
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->answers = answers;
            seen->reconnected.set_value();
        }
    }), Result::success);

    drop_first_heartbeat(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(reconnected.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    EXPECT_EQ(client->finish(60), Result::success);
    client.reset();

    std::lock_guard<std::mutex> lock(seen->mutex);
    EXPECT_EQ(seen->answers, std::vector<Result>(4, Result::success));
    const auto into_error = std::find_if(seen->changes.begin(), seen->changes.end(),
                                         [](const auto& change) { return is_into_error(change.first, change.second); });
    ASSERT_NE(into_error, seen->changes.end());
    const auto start = std::make_pair(ConnectionStatus::disconnected, ConnectionStatus::preparing_connection);
    EXPECT_EQ(std::count(into_error, seen->changes.end(), start), 1)
            << "connections whose start reached the handler after it reconnected";
    ASSERT_NE(into_error + 1, seen->changes.end());
    EXPECT_EQ(*(into_error + 1), start);
    EXPECT_EQ(seen->changes.back(), std::make_pair(ConnectionStatus::connected, ConnectionStatus::disconnected));
}

// Reads handed back by disconnect and not yet collected still hold their tags after the next
// connect: a read passed again under one of them is refused as bad_read, as one connection refuses
// a tag it still holds, so that a collection never groups two reads as a read and its sub-read.
// Once collected, the tags are free again.
TEST(ClientLifecycle, TagsOfReadsLeftUncollectedAreRefusedUntilCollected) {
    constexpr std::uint64_t READS = 10;
    constexpr std::uint64_t SAMPLES = 4000;
    Standin standin;
    TavikClient client(standin.address(), CONFIG, "", false);
    ASSERT_NO_FATAL_FAILURE(reconnect_with_reads_handed_back(standin, client, READS, SAMPLES));

    for (std::uint64_t tag = 1; tag <= READS; ++tag) {
        Read again = client_test::make_read(tag, SAMPLES);
        EXPECT_EQ(client.pass_read(again, PASS_WAIT_MS), PassReadResult::bad_read) << "tag " << tag;
        EXPECT_EQ(again.get_datasets().count(dataset::raw_data), 1u) << "a refused read stays with the caller";
    }
    std::vector<Read> list;
    list.push_back(client_test::make_read(READS + 1, SAMPLES));
    list.push_back(client_test::make_read(3, SAMPLES));
    EXPECT_EQ(client.pass_reads(list, PASS_WAIT_MS), PassReadResult::bad_read);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get_read_tag(), READS + 1);
    EXPECT_EQ(list[1].get_read_tag(), 3u);
    EXPECT_EQ(client.num_completed_reads(), READS);

    std::vector<std::vector<Read>> groups;
    client.get_completed_reads(groups);
    ASSERT_EQ(groups.size(), READS);
    std::set<std::uint64_t> tags;
    for (const auto& group : groups) {
        EXPECT_EQ(group.size(), 1u) << "tag " << group.front().get_read_tag();
        tags.insert(group.front().get_read_tag());
    }
    EXPECT_EQ(tags.size(), READS);

    // Collected: the tags may be used again, and each call comes back on its own.
    for (std::uint64_t tag = 1; tag <= READS; ++tag) {
        Read again = client_test::make_read(tag, SAMPLES);
        ASSERT_EQ(client.pass_read(again, PASS_WAIT_MS), PassReadResult::success) << "tag " << tag;
    }
    std::size_t called = 0;
    for (const auto& call : client_test::collect(client, READS)) {
        for (const auto& group : call) {
            ASSERT_EQ(group.size(), 1u);
            EXPECT_EQ(client_test::sequence_of(group.front()),
                      sequence_expected_for(group.front().get_read_tag(), SAMPLES));
            ++called;
        }
    }
    EXPECT_EQ(called, READS);
    EXPECT_EQ(client.finish(60), Result::success);
}

/// How another thread ends a connection before it connects again.
enum class ConnectionEnd { disconnect, finish };

const char* name_of(ConnectionEnd end) { return end == ConnectionEnd::disconnect ? "disconnect" : "finish"; }

void PrintTo(ConnectionEnd end, std::ostream* out) { *out << name_of(end); }

class ReconnectOutsideTheHandler : public ::testing::TestWithParam<ConnectionEnd> {};

// While a handler call of the first connection runs (it sleeps), another thread ends that
// connection and connects again. The handler sees every change of both connections, each once:
// the old connection's last change (into disconnected), queued behind the sleeping call, comes
// before the new connection's first.
TEST_P(ReconnectOutsideTheHandler, TheHandlerSeesTheOldConnectionsLastChangeBeforeTheNewOnesFirst) {
    using Change = client_test::StateChange;
    struct Seen {
        std::mutex mutex;
        std::vector<Change> changes;
        std::atomic<bool> held_once{false};
        std::promise<void> holding;
    };
    const auto seen = std::make_shared<Seen>();
    std::future<void> holding = seen->holding.get_future();
    const auto hold = tavik::test::scaled(std::chrono::milliseconds(300));

    Standin standin;
    auto client = std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client->set_state_change_handler([seen, hold](ConnectionStatus previous, ConnectionStatus status,
                                                            std::string text) {
        {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->changes.emplace_back(previous, status, std::move(text));
        }
        if (status == ConnectionStatus::connected && !seen->held_once.exchange(true)) {
            seen->holding.set_value();
            std::this_thread::sleep_for(hold);
        }
    }), Result::success);

    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(holding.wait_for(tavik::test::generous_wait()), std::future_status::ready)
            << "the change into connected never reached the handler";
    if (GetParam() == ConnectionEnd::disconnect) {
        ASSERT_EQ(client->disconnect(), Result::success);
    } else {
        ASSERT_EQ(client->finish(60), Result::success);
    }
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(client->disconnect(), Result::success);
    // Destruction delivers the connection's last changes before it returns.
    client.reset();

    const std::vector<Change> walk = client_test::connect_and_disconnect_changes();
    std::vector<Change> expected = walk;
    expected.insert(expected.end(), walk.begin(), walk.end());
    std::lock_guard<std::mutex> lock(seen->mutex);
    EXPECT_EQ(seen->changes, expected);
}

INSTANTIATE_TEST_SUITE_P(Client, ReconnectOutsideTheHandler,
                         ::testing::Values(ConnectionEnd::disconnect, ConnectionEnd::finish),
                         [](const ::testing::TestParamInfo<ConnectionEnd>& info) {
                             return std::string("after_") + name_of(info.param);
                         });

}  // namespace
