// The end-of-data wait as the header states it: once told that no more reads will come, a
// connection with reads still out is silent for 5 s before it tells the server, and a disconnect
// or a destruction that comes meanwhile returns only after that wait. Reads the disconnect leaves
// come back unprocessed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/client_api/client_fixtures.h"

namespace {

using client_test::Standin;
using tavik::PassReadResult;
using tavik::Result;
using tavik::TavikClient;

constexpr std::chrono::seconds END_OF_DATA_WAIT{5};
constexpr std::uint64_t READS = 10;
constexpr std::uint64_t SAMPLES = 2000;
constexpr std::uint32_t PASS_WAIT_MS = 10000;

enum class Ending { disconnect, destruction };

void PrintTo(Ending ending, std::ostream* out) { *out << (ending == Ending::disconnect ? "disconnect" : "destruction"); }

class EndOfDataWait : public ::testing::TestWithParam<Ending> {};

TEST_P(EndOfDataWait, HoldsUpWhatEndsTheConnectionDuringIt) {
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.call_delay_ms = 2000;  // every read is still out when the end of data is announced
    Standin standin(scenario);
    auto client = std::make_unique<TavikClient>(standin.address(), client_test::CONFIG, "", false);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    for (std::uint64_t tag = 0; tag < READS; ++tag) {
        tavik::Read read = client_test::make_read(tag, SAMPLES);
        ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    }

    const auto announced = std::chrono::steady_clock::now();
    client->no_more_data();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // well inside the wait
    if (GetParam() == Ending::disconnect) {
        EXPECT_EQ(client->disconnect(), Result::success);
    } else {
        client.reset();
    }
    const auto waited = std::chrono::steady_clock::now() - announced;
    EXPECT_GE(waited, END_OF_DATA_WAIT);
    EXPECT_LE(waited, END_OF_DATA_WAIT + tavik::test::scaled(std::chrono::seconds(2)));

    if (client) {
        // Stopped once the wait was over: every read comes back, unprocessed.
        std::vector<std::vector<tavik::Read>> groups;
        client->get_completed_reads(groups);
        ASSERT_EQ(groups.size(), READS);
        for (const auto& group : groups) {
            ASSERT_EQ(group.size(), 1u);
            EXPECT_EQ(client_test::sequence_of(group.front()), "");
            EXPECT_EQ(group.front().get_datasets().count(dataset::raw_data), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndOfDataWait, ::testing::Values(Ending::disconnect, Ending::destruction),
                         [](const auto& info) {
                             return info.param == Ending::disconnect ? "disconnect" : "destruction";
                         });

}  // namespace
