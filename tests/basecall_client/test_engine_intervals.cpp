// The engine's fixed intervals and flags as the stand-in server sees them: the heartbeat's quiet
// second, the five seconds before the end-of-data message, the reconnect window (renewed when an
// exchange ends, with failed attempts following one another without a pause), finish's limit of
// ten polls a second, the pull request's flag bits, and the reads submitted at a reconnection.
// Each number is checked both ways, with room for a loaded machine (TAVIK_TEST_TIME_SCALE).

#include "basecall_client/basecall_client.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/basecall_client/engine_client_fixture.h"
#include "tests/support/log_record_capture.h"

namespace {

using basecall_service::ClientStatus;
using basecall_service::ConnectionError;
using basecall_service::PassReadResult;
using engine_test::Engine;
using engine_test::EngineSettings;
using engine_test::silence;
using engine_test::StandinFixture;
using standin_server::LoggedRequest;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tavik::test::scaled;

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t TIMEOUT_MS = 60000;

/// Whole milliseconds, so that a failure prints readable numbers.
long long ms(Clock::duration duration) { return std::chrono::duration_cast<milliseconds>(duration).count(); }

/// Mean time between consecutive requests (at least two), in milliseconds.
long long mean_gap_ms(const std::vector<LoggedRequest>& requests) {
    return ms(requests.back().time - requests.front().time) / static_cast<long long>(requests.size() - 1);
}

/// Median time between consecutive requests (at least two), in milliseconds: one late or lost
/// arrival cannot decide it.
long long median_gap_ms(const std::vector<LoggedRequest>& requests) {
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        gaps.push_back(ms(requests[i].time - requests[i - 1].time));
    }
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

/// A reconnect window stretched as every other limit is (TAVIK_TEST_TIME_SCALE): under
/// ThreadSanitizer the first exchanges of a process can stall for seconds on a busy machine while
/// it symbolises a suppressed ZeroMQ report, and a window must outlast that to see any attempt.
seconds scaled_window(seconds window) { return std::chrono::ceil<seconds>(scaled(window)); }

/// Waits until the engine's worker has ended in error; answers when that was seen.
Clock::time_point wait_for_error(const Engine& engine) {
    tavik::test::wait_for(tavik::test::scaled(seconds(60)), [&] {
        if (engine.status() == ClientStatus::error) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
        return false;
    }, "error status");
    return Clock::now();
}

TEST(EngineIntervals, HeartbeatsAreASecondApart) {
    StandinFixture server;
    Engine engine;
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    ASSERT_TRUE(server.requests().wait_for_count("HEARTBEAT_PING", 5, engine_test::event_wait()));
    engine.client->disconnect();
    auto pings = server.requests().entries_of("HEARTBEAT_PING");
    pings.resize(5);
    // The mean over four gaps: the lateness of one arrival is shared out among them.
    EXPECT_GE(mean_gap_ms(pings), 900);
    EXPECT_LE(mean_gap_ms(pings), 1000 + scaled(milliseconds(300)).count());
}

TEST(EngineIntervals, EndOfDataFollowsTheLastRequestAfterFiveSeconds) {
    StandinFixture server;
    Engine engine;  // the engine's own wait
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    engine.client->set_no_more_data();
    auto read = basecall_test::make_read(1, 4000);
    ASSERT_EQ(engine.client->pass_read(read, TIMEOUT_MS), PassReadResult::success);
    ASSERT_TRUE(server.requests().wait_for_count("NO_MORE_DATA", 1, seconds(5) + engine_test::event_wait()));
    const auto requests = server.requests().entries();
    const auto end = std::find_if(requests.begin(), requests.end(),
                                  [](const LoggedRequest& request) { return request.kind == "NO_MORE_DATA"; });
    ASSERT_NE(end, requests.begin());
    // Nothing goes out during the wait, not even a heartbeat.
    const auto wait = ms(end->time - std::prev(end)->time);
    EXPECT_GE(wait, 5000);
    EXPECT_LE(wait, 5000 + scaled(seconds(1)).count());
    EXPECT_EQ(engine.collect(1).size(), 1U);
    EXPECT_TRUE(engine.client->finish_by(0));
}

struct SilentPeerCase {
    const char* name;
    std::uint32_t poll_timeout_ms;
    seconds reconnect_timeout;
};

class SilentPeer : public testing::TestWithParam<SilentPeerCase> {};

// Against a peer that never answers, attempts fail with time-outs one after the other, each
// as long as its four polls and with no pause between them, until the window has passed; even
// with polls that wait for nothing, the window decides the outcome, not the supply of sockets.
TEST_P(SilentPeer, AttemptsFollowOneAnotherUntilTheWindowEnds) {
    const SilentPeerCase& c = GetParam();
    StandinFixture server;
    silence(server);
    EngineSettings settings;
    settings.reconnect_timeout = scaled_window(c.reconnect_timeout);
    settings.poll_timeout_ms = c.poll_timeout_ms;
    Engine engine(settings);
    // Thousands of attempts log a line each: keep them off the console.
    tavik::test::ScopedRecordCapture log;
    const auto start = Clock::now();
    engine.connect(server.address());
    const auto connect_time = ms(Clock::now() - start);
    const long long window = ms(settings.reconnect_timeout);
    const long long attempt = 4LL * c.poll_timeout_ms;
    EXPECT_GE(connect_time, window);
    EXPECT_LE(connect_time, window + attempt + scaled(seconds(1)).count());
    EXPECT_EQ(engine.status(), ClientStatus::error);
    EXPECT_EQ(engine.client->get_connection_state().get_error_state().code, ConnectionError::timed_out)
            << engine.client->get_connection_state().get_error_state().message;
    if (c.poll_timeout_ms > 0) {
        // Every attempt asks for the configuration first. An arrival can be late, never early
        // (under ThreadSanitizer the first exchange of a process reaches the server half a
        // second late), and a late one shortens the gap after it. So the attempts' least length
        // is timed from the connect to the last request, which went out after all the attempts
        // before it; their most is the median gap, which no single late arrival decides.
        const auto loads = server.requests().entries_of("LOAD_CONFIG");
        ASSERT_GE(loads.size(), 2U);
        const long long per_attempt = ms(loads.back().time - start) / static_cast<long long>(loads.size() - 1);
        EXPECT_GE(per_attempt, attempt - 50);
        EXPECT_LE(median_gap_ms(loads), attempt + scaled(milliseconds(250)).count());
    }
    engine.client->disconnect();
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
}

INSTANTIATE_TEST_SUITE_P(Engine, SilentPeer,
                         testing::Values(SilentPeerCase{"polls_of_100ms", 100, seconds(2)},
                                         SilentPeerCase{"polls_of_0ms", 0, seconds(3)}),
                         [](const testing::TestParamInfo<SilentPeerCase>& info) { return info.param.name; });

TEST(EngineIntervals, TheReconnectWindowStartsAgainWhenAnExchangeEnds) {
    StandinFixture server;
    EngineSettings settings;
    settings.reconnect_timeout = scaled_window(seconds(2));  // the first connect must fit in it
    settings.poll_timeout_ms = 100;
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    // Connected for longer than the window that began when the worker started.
    std::this_thread::sleep_for(settings.reconnect_timeout + milliseconds(500));
    silence(server);
    const auto error_seen = wait_for_error(engine);
    EXPECT_EQ(engine.client->get_connection_state().get_error_state().code, ConnectionError::timed_out);

    // The heartbeat left unanswered ended the exchange; attempts went on for a whole window after.
    const auto requests = server.requests().entries();
    const auto unanswered = std::find_if(requests.begin(), requests.end(), [](const LoggedRequest& request) {
        return request.kind == "HEARTBEAT_PING" && request.reply.empty();
    });
    ASSERT_NE(unanswered, requests.end());
    const auto after_exchange = ms(error_seen - unanswered->time);
    const long long window = ms(settings.reconnect_timeout);
    const long long attempt = 4LL * settings.poll_timeout_ms;
    EXPECT_GE(after_exchange, window);
    EXPECT_LE(after_exchange, window + 2 * attempt + scaled(seconds(1)).count());
    EXPECT_GE(std::count_if(unanswered, requests.end(),
                            [](const LoggedRequest& request) { return request.kind == "LOAD_CONFIG"; }),
              2);
    engine.client->disconnect();
}

TEST(EngineIntervals, FinishWithALimitPollsTenTimesASecond) {
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.call_delay_ms = 3600 * 1000;  // the read never comes back within the test
    StandinFixture server(scenario);
    EngineSettings settings;
    settings.no_more_data_wait = milliseconds(50);  // only finish's own polls are timed
    Engine engine(settings);
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    auto read = basecall_test::make_read(1, 4000);
    ASSERT_EQ(engine.client->pass_read(read, TIMEOUT_MS), PassReadResult::success);
    ASSERT_TRUE(server.requests().wait_for_count("PASS_FIRST_RAW_BLOCK", 1, engine_test::event_wait()));
    const auto start = Clock::now();
    EXPECT_FALSE(engine.client->finish_by(1));
    const auto finish_time = ms(Clock::now() - start);
    // finish_by(1) gives up after its eleventh 100 ms poll, then joins the worker.
    EXPECT_GE(finish_time, 1100);
    EXPECT_LE(finish_time, 1100 + scaled(milliseconds(800)).count());
    EXPECT_EQ(engine.status(), ClientStatus::disconnected);
}

struct PullFlagsCase {
    const char* name;
    bool disable_events;
    bool pull_state_data;
    std::uint32_t value;
};

class PullFlags : public testing::TestWithParam<PullFlagsCase> {};

// Through the engine's constructor and its own read exchange, as the exported client sets them.
TEST_P(PullFlags, TravelAsTheValueOfEveryPullRequest) {
    const PullFlagsCase& c = GetParam();
    StandinFixture server;
    const EngineSettings settings;
    basecall_service::BasecallClient client(settings.block_size, settings.max_reads_queued,
                                            settings.max_read_failures, c.disable_events, c.pull_state_data,
                                            nullptr);
    client.connect(server.address(), settings.poll_timeout_ms, 30, engine_test::connection_request());
    ASSERT_EQ(client.get_connection_state().get_status(), ClientStatus::connected);
    auto read = basecall_test::make_read(1, 4000);
    ASSERT_EQ(client.pass_read(read, TIMEOUT_MS), PassReadResult::success);
    ASSERT_TRUE(server.requests().wait_for_count("GET_FIRST_CALLED_BLOCK", 1, engine_test::event_wait()));
    client.disconnect();
    const auto pulls = server.requests().entries_of("GET_FIRST_CALLED_BLOCK");
    ASSERT_FALSE(pulls.empty());
    for (const auto& pull : pulls) {
        EXPECT_EQ(pull.value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Engine, PullFlags,
                         testing::Values(PullFlagsCase{"neither", false, false, 0},
                                         PullFlagsCase{"disable_events", true, false, 1},
                                         PullFlagsCase{"pull_state_data", false, true, 2},
                                         PullFlagsCase{"both", true, true, 3}),
                         [](const testing::TestParamInfo<PullFlagsCase>& info) { return info.param.name; });

// The server forgets the client while it holds every read: after the reconnection the reads
// are pushed again and come back, each once, with their own calls, within seconds.
TEST(EngineIntervals, ReadsSubmittedAtAReconnectionArePushedAgain) {
    StandinFixture server;
    server.server().add_fault(engine_test::fault("GET_FIRST_CALLED_BLOCK", standin_server::FaultAction::restart));
    Engine engine;
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    constexpr std::size_t READS = 5;
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(READS, 400));
    const auto passed = engine_test::passed_lengths(reads);
    ASSERT_EQ(engine.client->pass_reads(reads, TIMEOUT_MS), PassReadResult::success);

    interfaces::ReadList out;
    tavik::test::wait_for(scaled(seconds(5)), [&] {
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        std::this_thread::sleep_for(milliseconds(2));
        return out.size() >= READS;
    }, "every read back after the reconnection");
    const auto tally = engine_test::tally(out, passed);
    EXPECT_EQ(tally.with_results, READS);
    EXPECT_EQ(tally.duplicated + tally.mismatched + tally.unknown + tally.unprocessed, 0U);
    EXPECT_EQ(server.requests().count("CONNECT"), 2U);
    EXPECT_EQ(server.requests().count("PASS_FIRST_RAW_BLOCK"), READS);  // requeued one read at a time
    EXPECT_TRUE(engine.client->finish_by(0));
}

}  // namespace
