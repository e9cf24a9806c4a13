// The engine client against the stand-in server, on how reads come back after the exchange
// goes wrong: reads the server lost, reads caught in a reconnection half way through a
// completed batch, and reads passed while the client is stopping.

#include "basecall_client/basecall_client.h"

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/basecall_client/engine_client_fixture.h"

namespace {

using basecall_service::ClientStatus;
using basecall_service::PassReadResult;
using engine_test::Engine;
using engine_test::StandinFixture;

constexpr std::uint64_t TIMEOUT_MS = 60000;

// The tags of reads the server reported lost are kept only while their results could still
// arrive: a reconnection forgets them all.
TEST(ReadReturn, AReconnectionForgetsTheReadsReportedLost) {
    StandinFixture server;
    server.server().add_fault(
            engine_test::fault("GET_FIRST_CALLED_BLOCK", standin_server::FaultAction::none_pending_lost));
    Engine engine;
    engine.connect(server.address());
    ASSERT_EQ(engine.status(), ClientStatus::connected);
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(30, 4000));
    const auto passed = engine_test::passed_lengths(reads);
    ASSERT_EQ(engine.client->pass_reads(reads, TIMEOUT_MS), PassReadResult::success);
    const auto tally = engine_test::tally(engine.collect(30), passed);
    ASSERT_GT(tally.unprocessed, 0U) << "some reads must have been reported lost";

    // The next heartbeat finds the client forgotten, and the engine connects again.
    server.server().add_fault(engine_test::fault("HEARTBEAT_PING", standin_server::FaultAction::restart));
    ASSERT_TRUE(server.requests().wait_for_count("CONNECT", 2, engine_test::event_wait()));
    auto late = basecall_test::make_read(100, 4000);
    ASSERT_EQ(engine.client->pass_read(late, TIMEOUT_MS), PassReadResult::success);
    EXPECT_EQ(engine_test::tally(engine.collect(1), {{100, 4000}}).with_results, 1U);
    EXPECT_TRUE(engine.client->finish_by(0));
    EXPECT_EQ(engine.exchange->num_lost_read_tags(), 0U);
}

enum class Stop { finish, disconnect };

struct StopCase {
    const char* name;
    Stop stop;
};

class StoppingRace : public testing::TestWithParam<StopCase> {};

// Producers keep passing reads while the client finishes or disconnects. A pass either is
// refused with not_accepting_reads or its read comes back, called or unprocessed, exactly once:
// none stays behind in the buffer. The producers are paced so that the exchange keeps up and
// the stop often finds the buffer empty while a pass is between the client's check that it
// still accepts reads and the buffer taking the read.
TEST_P(StoppingRace, EveryAcceptedReadComesBack) {
    constexpr int ROUNDS = 30;
    constexpr int PRODUCERS = 4;
    constexpr std::uint64_t SAMPLES = 20000;
    constexpr auto PACE = std::chrono::milliseconds(5);
    for (int round = 0; round < ROUNDS; ++round) {
        StandinFixture server;
        engine_test::EngineSettings settings;
        settings.max_reads_queued = 8;
        settings.no_more_data_wait = std::chrono::milliseconds(20);
        Engine engine(settings);
        engine.connect(server.address());
        ASSERT_EQ(engine.status(), ClientStatus::connected);

        std::atomic<int> started{0};
        std::vector<std::future<std::vector<std::uint64_t>>> producers;
        for (int p = 0; p < PRODUCERS; ++p) {
            producers.push_back(std::async(std::launch::async, [&, p] {
                std::vector<std::uint64_t> accepted;
                ++started;
                for (std::uint64_t tag = 1 + p * 100000;; ++tag) {
                    auto read = basecall_test::make_read(tag, SAMPLES);
                    const PassReadResult result = engine.client->pass_read(read, TIMEOUT_MS);
                    if (result == PassReadResult::not_accepting_reads) {
                        return accepted;
                    }
                    if (result == PassReadResult::success) {
                        accepted.push_back(tag);
                    }
                    std::this_thread::sleep_for(PACE);
                }
            }));
        }
        while (started < PRODUCERS) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 7));
        bool finished = false;
        if (GetParam().stop == Stop::finish) {
            finished = engine.client->finish_by(0);
        } else {
            engine.client->disconnect();
        }
        std::set<std::uint64_t> accepted;
        for (auto& producer : producers) {
            ASSERT_EQ(producer.wait_for(engine_test::event_wait()), std::future_status::ready);
            for (const std::uint64_t tag : producer.get()) {
                accepted.insert(tag);
            }
        }

        interfaces::ReadList out;
        engine.client->get_completed_reads(out, interfaces::ReadPriority{});
        std::map<std::uint64_t, int> returned;
        std::size_t called = 0;
        for (const auto& read : out) {
            ++returned[read->read_tag];
            called += engine_test::has_call(*read) ? 1 : 0;
        }
        if (GetParam().stop == Stop::finish) {
            EXPECT_EQ(finished, called == accepted.size()) << "round " << round << ": finish says whether all were called";
        }
        std::size_t missing = 0;
        for (const std::uint64_t tag : accepted) {
            missing += returned.count(tag) == 0 ? 1 : 0;
        }
        EXPECT_EQ(missing, 0U) << "round " << round << ": of " << accepted.size() << " accepted";
        EXPECT_EQ(out.size(), accepted.size()) << "round " << round << ": each once, none unknown";
        const auto contents = engine.client->get_read_buffer()->contents();
        EXPECT_EQ(contents.num_queued_reads + contents.submitted.size(), 0U) << "round " << round;
        EXPECT_EQ(engine.status(), ClientStatus::disconnected);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadReturn, StoppingRace,
                         testing::Values(StopCase{"finish", Stop::finish}, StopCase{"disconnect", Stop::disconnect}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
