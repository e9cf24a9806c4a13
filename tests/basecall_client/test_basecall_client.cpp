// The engine client end to end against the stand-in server: reads go in one by one, in blocks
// and in batches and come back exactly once with their own call; heartbeat and end of data;
// restarts, silence, lost reads and malformed replies.

#include "basecall_client/basecall_client.h"

#include <atomic>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/basecall_client/engine_client_fixture.h"
#include "tests/support/router_peer.h"

namespace {

using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using basecall_service::PassReadResult;
using engine_test::Engine;
using engine_test::EngineSettings;
using engine_test::StandinFixture;

// One minute per pass, so that waiting for room in the engine's queue never makes a pass fail in
// these tests.
constexpr std::uint64_t TIMEOUT_MS = 60000;

// A round trip's shape: reads of `samples` samples each, cut into blocks of `block_size` samples,
// passed one by one or all in one `pass_reads` call; `name` becomes the suffix of the instantiated
// test's name.
struct RoundTripCase {
    const char* name;
    std::uint64_t block_size;
    std::uint64_t samples;
    std::size_t reads;
    bool batched;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Connects, passes every read, collects as many reads as were passed, then checks that each came
// back once with a call and that finishing sends exactly one DISCONNECT.
TEST_P(RoundTrip, EveryReadComesBackOnceWithItsOwnCall) {
    const RoundTripCase& c = GetParam();
    StandinFixture server;
    EngineSettings settings;
    settings.block_size = c.block_size;
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);

    // Tags run 1, 2, … up to `c.reads`, all of the same length; the tag-to-length record is taken
    // before passing, so the tally can check each returned read against what was passed under its
    // tag.
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(c.reads, c.samples));
    const auto passed = engine_test::passed_lengths(reads);
    if (c.batched) {
        ASSERT_EQ(engine.client->pass_reads(reads, TIMEOUT_MS), PassReadResult::success);
    } else {
        for (auto& read : reads) {
            ASSERT_EQ(engine.client->pass_read(*read, TIMEOUT_MS), PassReadResult::success);
        }
    }
    const interfaces::ReadList out = engine.collect(c.reads);
    const auto tally = engine_test::tally(out, passed);
    EXPECT_EQ(out.size(), c.reads);
    EXPECT_EQ(tally.with_results, c.reads);
    // Apart from reads returned with results, every count the tally keeps must be zero: no read
    // twice, none unknown, none mismatched and none unprocessed.
    EXPECT_EQ(tally.duplicated + tally.mismatched + tally.unknown + tally.unprocessed, 0U);
    EXPECT_TRUE(engine.client->finish_by(0));
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
    EXPECT_EQ(server.requests().count("DISCONNECT"), 1U);
    // Only a read longer than one block needs follow-up blocks: in "multi_block", 5500 samples
    // with 1000-sample blocks gives five full blocks and one of 500, while the other two cases fit
    // each read in one block.
    if (c.block_size < c.samples) {
        EXPECT_GT(server.requests().count("PASS_NEXT_RAW_BLOCK"), 0U);
    }
    // 300 reads of 400 samples passed together must go out as at least one PASS_READ_BATCH
    // request.
    if (c.batched) {
        EXPECT_GT(server.requests().count("PASS_READ_BATCH"), 0U);
    }
}

// The third argument names each instance after its case, e.g.
// Engine/RoundTrip.EveryReadComesBackOnceWithItsOwnCall/multi_block.
INSTANTIATE_TEST_SUITE_P(Engine, RoundTrip,
                         testing::Values(RoundTripCase{"single_block", 256000, 4000, 40, false},
                                         RoundTripCase{"multi_block", 1000, 5500, 10, false},
                                         RoundTripCase{"batched", 256000, 400, 300, true}),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(EngineClient, RefusesReadsBeforeConnectAndAfterFinish) {
    StandinFixture server;
    Engine engine;
    auto read = basecall_test::make_read(1, 4000);
    EXPECT_EQ(engine.client->pass_read(read, 0), PassReadResult::not_accepting_reads);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    EXPECT_TRUE(engine.client->finish_by(0));
    EXPECT_EQ(engine.client->pass_read(read, 0), PassReadResult::not_accepting_reads);
    EXPECT_EQ(engine.client->get_connected_info().server_version, "7.1.0+standin");
}

TEST(EngineClient, SendsAHeartbeatAfterAQuietSecond) {
    StandinFixture server;
    Engine engine;
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    // Waits for two pings rather than one so that their spacing can be measured.
    EXPECT_TRUE(server.requests().wait_for_count("HEARTBEAT_PING", 2, engine_test::event_wait()));
    const auto pings = server.requests().entries_of("HEARTBEAT_PING");
    ASSERT_GE(pings.size(), 2U);
    // About a second apart; arrival times jitter on a loaded machine, so only a flood fails.
    EXPECT_GE(pings[1].time - pings[0].time, std::chrono::milliseconds(500));
    engine.client->disconnect();
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
}

// The end of data is announced before any read is passed; the engine must still hold back
// NO_MORE_DATA until 300 ms after the last first-block push and send it only once.
TEST(EngineClient, AnnouncesTheEndOfDataOnceAfterTheWait) {
    StandinFixture server;
    EngineSettings settings;
    settings.no_more_data_wait = std::chrono::milliseconds(300);
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    engine.client->set_no_more_data();
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(20, 4000));
    for (auto& read : reads) {
        ASSERT_EQ(engine.client->pass_read(*read, TIMEOUT_MS), PassReadResult::success);
    }
    EXPECT_EQ(engine.collect(20).size(), 20U);
    ASSERT_TRUE(server.requests().wait_for_count("NO_MORE_DATA", 1, engine_test::event_wait()));
    const auto last_push = server.requests().entries_of("PASS_FIRST_RAW_BLOCK").back().time;
    // Measured from the last PASS_FIRST_RAW_BLOCK, the final push of new data, to the first
    // NO_MORE_DATA.
    EXPECT_GE(server.requests().entries_of("NO_MORE_DATA").front().time - last_push, *settings.no_more_data_wait);
    // Sleeping for twice the wait gives a second announcement time to appear before the count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(engine.client->finish_by(0));
    EXPECT_EQ(server.requests().count("NO_MORE_DATA"), 1U);
}

// set_no_more_data is never called here; with a 50 ms wait, five reads passed and all collected,
// the server must see no NO_MORE_DATA at all.
TEST(EngineClient, NoEndOfDataWhenEveryReadIsAlreadyBack) {
    StandinFixture server;
    EngineSettings settings;
    settings.no_more_data_wait = std::chrono::milliseconds(50);
    Engine engine(settings);
    engine.connect(server.address());
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(5, 4000));
    for (auto& read : reads) {
        ASSERT_EQ(engine.client->pass_read(*read, TIMEOUT_MS), PassReadResult::success);
    }
    EXPECT_EQ(engine.collect(5).size(), 5U);
    EXPECT_TRUE(engine.client->finish_by(0));
    EXPECT_EQ(server.requests().count("NO_MORE_DATA"), 0U);
}

TEST(EngineClient, ServerRestartedMidStreamLosesAndDuplicatesNoRead) {
    StandinFixture server;
    EngineSettings settings;
    settings.max_reads_queued = 200;
    // With the short per-poll time-out, a request the restart leaves unanswered fails quickly and
    // the engine reconnects instead of waiting out the long default.
    settings.poll_timeout_ms = engine_test::silent_poll_timeout_ms();  // a restart drops the request in flight
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);

    constexpr std::size_t READS = 10000;
    constexpr std::uint64_t SAMPLES = 400;
    std::map<std::uint64_t, std::uint64_t> passed;
    for (std::uint64_t tag = 1; tag <= READS; ++tag) {
        passed[tag] = SAMPLES;
    }
    // The producer runs on its own thread because a pass can wait for queue room, capped at 200
    // reads, while this thread drains completed reads; it answers false at the first pass that
    // does not succeed.
    auto producer = std::async(std::launch::async, [&] {
        for (std::uint64_t tag = 1; tag <= READS; ++tag) {
            auto read = basecall_test::make_read(tag, SAMPLES);
            if (engine.client->pass_read(read, TIMEOUT_MS) != PassReadResult::success) {
                return false;
            }
        }
        return true;
    });
    interfaces::ReadList out;
    int restarts = 0;
    tavik::test::wait_for(tavik::test::scaled(std::chrono::minutes(5)), [&] {
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        // Restarts happen once a third and once two thirds of the reads are back: with 10000 reads
        // the thresholds are 1·10000/3 = 3333 and 2·10000/3 = 6666, and `restarts < 2` stops a
        // third.
        if (restarts < 2 && out.size() >= static_cast<std::size_t>(restarts + 1) * READS / 3) {
            server.server().restart();
            ++restarts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return out.size() >= READS;
    }, "every read back");
    ASSERT_TRUE(producer.get());
    EXPECT_EQ(restarts, 2);
    const auto tally = engine_test::tally(out, passed);
    EXPECT_EQ(out.size(), READS);
    EXPECT_EQ(tally.duplicated, 0U);
    EXPECT_EQ(tally.mismatched, 0U);
    EXPECT_EQ(tally.unknown, 0U);
    EXPECT_EQ(tally.with_results, READS);
    // Each restart forgets the client, so at least one CONNECT beyond the first must follow.
    EXPECT_GE(server.requests().count("CONNECT"), 2U);
    EXPECT_TRUE(engine.client->finish_by(0));
}

// The server ignores every request, so connect keeps trying for the full one-second reconnect
// window, polling every 100 ms, before it gives up with timed_out.
TEST(EngineClient, SilentServerEndsConnectWithTimedOutAfterTheWindow) {
    StandinFixture server;
    engine_test::silence(server);
    EngineSettings settings;
    settings.reconnect_timeout = std::chrono::seconds(1);
    settings.poll_timeout_ms = 100;
    Engine engine(settings);
    const auto start = std::chrono::steady_clock::now();
    engine.connect(server.address());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(engine.status(), ClientStatus::error);
    EXPECT_EQ(engine.client->get_connection_state().get_error_state().code, ConnectionError::timed_out);
    engine.client->disconnect();
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
    // Since no connection was ever made, disconnecting sends no DISCONNECT to the server.
    EXPECT_EQ(server.requests().count("DISCONNECT"), 0U);
}

// The first pull of called blocks is answered as though reads were lost; those reads must still
// come back, without a call, and together with the called ones account for all 30.
TEST(EngineClient, LostReadsComeBackUnprocessed) {
    StandinFixture server;
    server.server().add_fault(
            engine_test::fault("GET_FIRST_CALLED_BLOCK", standin_server::FaultAction::none_pending_lost));
    Engine engine;
    engine.connect(server.address());
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(30, 4000));
    const auto passed = engine_test::passed_lengths(reads);
    ASSERT_EQ(engine.client->pass_reads(reads, TIMEOUT_MS), PassReadResult::success);
    const auto out = engine.collect(30);
    const auto tally = engine_test::tally(out, passed);
    EXPECT_EQ(out.size(), 30U);
    EXPECT_GT(tally.unprocessed, 0U);
    EXPECT_EQ(tally.unprocessed + tally.with_results, 30U);
    EXPECT_EQ(tally.duplicated + tally.mismatched + tally.unknown, 0U);
    EXPECT_TRUE(engine.client->finish_by(0));
}

struct FaultCase {
    const char* name;
    standin_server::FaultRule rule;
    ConnectionError code;
};

class MalformedReply : public testing::TestWithParam<FaultCase> {};

// Blocks of 1000 samples cut each 4000-sample read into four, so a fault on a next-block push has
// requests to act on.
TEST_P(MalformedReply, EndsInAnErrorStateWithReadsKept) {
    StandinFixture server;
    server.server().add_fault(GetParam().rule);
    EngineSettings settings;
    settings.block_size = 1000;
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(3, 4000));
    // All three in one call: the fault can end the connection at the first reply, before reads
    // passed one by one would all be in (seen on slow, instrumented runs).
    ASSERT_EQ(engine.client->pass_reads(reads, TIMEOUT_MS), PassReadResult::success);
    // The error is reached on the worker thread, so the status is polled until it turns to error.
    ASSERT_TRUE(tavik::test::wait_for(tavik::test::generous_wait(),
                                      [&] { return engine.status() == ClientStatus::error; }, "error status"));
    EXPECT_EQ(engine.client->get_connection_state().get_error_state().code, GetParam().code);
    // Once in the error state, a new read is refused immediately rather than queued.
    auto late = basecall_test::make_read(99, 4000);
    EXPECT_EQ(engine.client->pass_read(late, 0), PassReadResult::not_accepting_reads);
    engine.client->disconnect();
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
}

// Cuts the first reply to a request of `kind` down to 40 bytes, which the engine must reject as a
// bad reply.
standin_server::FaultRule truncated(const std::string& kind) {
    auto rule = engine_test::fault(kind, standin_server::FaultAction::truncate);
    rule.bytes = 40;
    return rule;
}

// Replies of a kind that does not belong to the request end in invalid_response; NOT_READY to a
// follow-up block and a truncated called block end in bad_reply.
INSTANTIATE_TEST_SUITE_P(
        Engine, MalformedReply,
        testing::Values(FaultCase{"pull_answered_with_push_reply",
                                  engine_test::wrong_reply("GET_FIRST_CALLED_BLOCK", "RAW_BLOCK_ACCEPTED"),
                                  ConnectionError::invalid_response},
                        FaultCase{"push_answered_with_pull_reply",
                                  engine_test::wrong_reply("PASS_FIRST_RAW_BLOCK", "NONE_PENDING"),
                                  ConnectionError::invalid_response},
                        FaultCase{"second_block_not_ready", engine_test::wrong_reply("PASS_NEXT_RAW_BLOCK", "NOT_READY"),
                                  ConnectionError::bad_reply},
                        FaultCase{"truncated_called_block", truncated("GET_FIRST_CALLED_BLOCK"),
                                  ConnectionError::bad_reply}),
        [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// Three NOT_READY answers to the first-block push, each followed by another push: 1 + 3 = 4
// PASS_FIRST_RAW_BLOCK requests, the last accepted.
TEST(EngineClient, NotReadyForAFirstBlockPushesItAgain) {
    StandinFixture server;
    auto rule = engine_test::wrong_reply("PASS_FIRST_RAW_BLOCK", "NOT_READY");
    rule.times = 3;
    server.server().add_fault(rule);
    Engine engine;
    engine.connect(server.address());
    auto read = basecall_test::make_read(7, 4000);
    ASSERT_EQ(engine.client->pass_read(read, TIMEOUT_MS), PassReadResult::success);
    const auto out = engine.collect(1);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(engine_test::tally(out, {{7, 4000}}).with_results, 1U);
    EXPECT_EQ(server.requests().count("PASS_FIRST_RAW_BLOCK"), 4U);
    EXPECT_TRUE(engine.client->finish_by(0));
}

// The exception's text must reach the error state's message unchanged.
void throwing_callback() { throw std::runtime_error("no thread for you"); }

TEST(EngineClient, ThrowingThreadStartCallbackEndsTheWorkerWithAnError) {
    StandinFixture server;
    EngineSettings settings;
    settings.thread_start_callback = &throwing_callback;
    Engine engine(settings);
    engine.connect(server.address());
    EXPECT_EQ(engine.status(), ClientStatus::error);
    const auto error = engine.client->get_connection_state().get_error_state();
    EXPECT_EQ(error.code, ConnectionError::failed);
    EXPECT_EQ(error.message, "no thread for you");
    auto read = basecall_test::make_read(1, 4000);
    EXPECT_EQ(engine.client->pass_read(read, 0), PassReadResult::not_accepting_reads);
    engine.client->disconnect();
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
}

// Producers, finish and disconnect from several threads at once: every read passed with success
// comes back exactly once or stays accounted for, and the worker is joined once.
TEST(EngineClient, ProducersFinishAndDisconnectRace) {
    // Three rounds, in which finish and disconnect start 0, 20 and 40 ms after the producers, to
    // vary how far they have got.
    for (int round = 0; round < 3; ++round) {
        StandinFixture server;
        Engine engine;
        engine.connect(server.address());
        ASSERT_EQ(engine.status(), ClientStatus::connected);
        std::atomic<bool> go{false};
        std::vector<std::future<std::size_t>> producers;
        // Producer p passes tags 1 + p·1000 + i for i below 200, i.e. 1–200, 1001–1200 and
        // 2001–2200, so no two producers share a tag.
        for (int p = 0; p < 3; ++p) {
            producers.push_back(std::async(std::launch::async, [&, p] {
                // All three producers spin until `go` is set, so they start passing together.
                while (!go) {
                    std::this_thread::yield();
                }
                std::size_t accepted = 0;
                for (std::uint64_t i = 0; i < 200; ++i) {
                    auto read = basecall_test::make_read(1 + p * 1000 + i, 400);
                    // Each pass waits at most a second; refused or timed-out passes are not
                    // counted as accepted.
                    if (engine.client->pass_read(read, 1000) == PassReadResult::success) {
                        ++accepted;
                    }
                }
                return accepted;
            }));
        }
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
        auto finisher = std::async(std::launch::async, [&] { return engine.client->finish_by(0); });
        auto disconnecter = std::async(std::launch::async, [&] { engine.client->disconnect(); });
        interfaces::ReadList out;
        // Drains completed reads while finish and disconnect are still running, to race them too.
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        disconnecter.get();
        finisher.get();
        std::size_t accepted = 0;
        for (auto& producer : producers) {
            accepted += producer.get();
        }
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        const auto contents = engine.client->get_read_buffer()->contents();
        // Every accepted read must be returned, still queued or still submitted: none vanishes and
        // none is invented.
        EXPECT_EQ(out.size() + contents.num_queued_reads + contents.submitted.size(), accepted);
        std::map<std::uint64_t, int> seen;
        for (const auto& read : out) {
            // A tag seen twice among the returned reads fails here.
            EXPECT_EQ(++seen[read->read_tag], 1);
        }
        EXPECT_EQ(engine.status(), ClientStatus::disconnected);
    }
}

// disconnect from another thread while connect starts the worker, against a peer that never
// answers: whichever comes first, disconnect returns with no worker left running and the status
// disconnected, and stays so once connect has returned.
TEST(EngineClient, DisconnectRacingConnectLeavesNoWorkerBehind) {
    // A peer that answers nothing, so connect never gets past its first attempt.
    tavik::test::RouterPeer silent(tavik::test::Transport::tcp,
                                   [](const std::string&) { return std::vector<std::string>{}; });
    EngineSettings settings;
    settings.reconnect_timeout = std::chrono::seconds(0);  // one attempt, so a joined worker ends soon
    // A 1 ms poll time-out ends each unanswered exchange almost at once.
    settings.poll_timeout_ms = 1;
    // 300 rounds with the disconnect delayed 0 to 190 µs in 10 µs steps, repeating every 20
    // rounds.
    for (int round = 0; round < 300; ++round) {
        Engine engine(settings);
        std::atomic<bool> go{false};
        auto connecting = std::async(std::launch::async, [&] {
            while (!go) {
                std::this_thread::yield();
            }
            engine.connect(silent.address());
        });
        go = true;
        // Spread the disconnect over the start of connect, from before the worker starts to
        // well into its attempt.
        std::this_thread::sleep_for(std::chrono::microseconds(10 * (round % 20)));
        engine.client->disconnect();
        // Taken as soon as disconnect returns, while connect may still be running, so both orders
        // of the race are checked.
        const ClientStatus after_disconnect = engine.status();
        connecting.get();
        ASSERT_EQ(after_disconnect, ClientStatus::disconnected) << "round " << round;
        ASSERT_EQ(engine.status(), ClientStatus::disconnected) << "round " << round;
        auto read = basecall_test::make_read(1, 4000);
        // Even after connect has returned, the client must refuse reads, showing that no worker
        // was left accepting them.
        ASSERT_EQ(engine.client->pass_read(read, 0), PassReadResult::not_accepting_reads) << "round " << round;
    }
}

}  // namespace
