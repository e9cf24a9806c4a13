// The exported client used from several threads at once: concurrent connects, setters racing a
// connect or the reads of another thread, the state report of a client taking parameters, and a
// state-change handler that calls back into its client while the client is destroyed. The races
// are shown by ThreadSanitizer; the outcomes are checked in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_server/connection_text.h"
#include "tests/client_api/client_fixtures.h"

namespace {

using client_test::CONFIG;
using client_test::Standin;
using tavik::ConnectionStatus;
using tavik::PassReadResult;
using tavik::Read;
using tavik::Result;
using tavik::TavikClient;
using vorn::data_wrappers::Metadata;

constexpr int ROUNDS = 3;
constexpr int REPEATS = 200;

/// Runs every call on a thread of its own, all released at once, and answers their results in
/// the order of the calls.
std::vector<Result> run_together(const std::vector<std::function<Result()>>& calls) {
    std::promise<void> go;
    const std::shared_future<void> gate = go.get_future().share();
    std::vector<std::future<Result>> running;
    for (const auto& call : calls) {
        running.push_back(std::async(std::launch::async, [gate, &call] {
            gate.wait();
            return call();
        }));
    }
    go.set_value();
    std::vector<Result> results;
    for (auto& result : running) {
        results.push_back(result.get());
    }
    return results;
}

std::unique_ptr<TavikClient> client_of(const Standin& standin) {
    return std::make_unique<TavikClient>(standin.address(), CONFIG, "", false);
}

TEST(ClientConcurrency, ConcurrentConnectsMakeOneConnection) {
    Standin standin;
    auto client = client_of(standin);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    const auto connect = [&client] { return client->connect(); };
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Result> results = run_together({connect, connect});
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, (std::vector<Result>{Result::success, Result::already_connected}));
        EXPECT_EQ(standin.server().requests().count("CONNECT"), static_cast<std::size_t>(round))
                << "one registration per round";
        ASSERT_EQ(client->disconnect(), Result::success);
    }
}

// A parameter set while a connect starts either comes first, and then the connection carries
// it, or finds the client connecting and is refused.
TEST(ClientConcurrency, SetParamsIsSerialisedWithConnect) {
    Standin standin;
    Metadata pairing;
    pairing.insert("pair_by_channel", true);
    for (int round = 1; round <= ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto client = client_of(standin);
        ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
        const std::vector<Result> results =
                run_together({[&client] { return client->connect(); },
                              [&client, &pairing] { return client->set_params(pairing); }});
        ASSERT_EQ(results[0], Result::success) << client->get_error_message();
        ASSERT_TRUE(results[1] == Result::success || results[1] == Result::already_connected)
                << tavik::to_string(results[1]);
        const bool taken = results[1] == Result::success;
        const auto connects = standin.server().requests().entries_of("CONNECT");
        ASSERT_EQ(connects.size(), static_cast<std::size_t>(round));
        const auto request = standin_server::parse_connection_string(connects.back().text);
        ASSERT_TRUE(request.has_value()) << connects.back().text;
        EXPECT_EQ(request->flag("pair_by_channel"), taken) << connects.back().text;
        const auto state = nlohmann::json::parse(client->get_internal_state()).at("TavikClient");
        EXPECT_EQ(state.at("m_pair_by_channel"), taken);
        ASSERT_EQ(client->disconnect(), Result::success);
    }
}

// After a disconnect, reads may still be offered (and refused) on one thread while another sets
// the priority and the parameters the reads are stamped with.
TEST(ClientConcurrency, ReadsOfferedWhileTheSettersRun) {
    Standin standin;
    auto client = client_of(standin);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(client->disconnect(), Result::success);
    run_together({[&client] {
                      for (int i = 0; i < REPEATS; ++i) {
                          Read read = client_test::make_read(1, 1000);
                          EXPECT_EQ(client->pass_read(read, 0), PassReadResult::not_accepting_reads);
                          std::vector<std::vector<Read>> out;
                          client->get_completed_reads(out);
                      }
                      return Result::success;
                  },
                  [&client] {
                      for (int i = 0; i < REPEATS; ++i) {
                          Metadata params;
                          params.insert("pass_read_timeout", static_cast<std::uint32_t>(i));
                          EXPECT_EQ(client->set_params(params), Result::success);
                          EXPECT_EQ(client->set_priority(i % 2 == 0 ? Read::HIGH_PRIORITY : Read::LOW_PRIORITY),
                                    Result::success);
                      }
                      return Result::success;
                  }});
}

// Any client's get_internal_state reports the registered client, which may be taking parameters
// on another thread meanwhile: both are allowed while it is disconnected.
TEST(ClientConcurrency, StateReportWhileTheRegisteredClientTakesParameters) {
    TavikClient asking("127.0.0.1:1", CONFIG, "", false);
    TavikClient registered("127.0.0.1:2", CONFIG, "", false);
    const std::vector<std::string> kits{"KIT-ONE", "ANOTHER-KIT-WITH-A-LONGER-NAME"};
    run_together({[&] {
                      for (int i = 0; i < REPEATS; ++i) {
                          const auto state = nlohmann::json::parse(asking.get_internal_state()).at("TavikClient");
                          EXPECT_EQ(state.at("m_address"), "127.0.0.1:2");
                          const std::string reported = state.at("m_barcode_kits");
                          EXPECT_TRUE(reported.empty() || reported == kits[0] || reported == kits[1]) << reported;
                      }
                      return Result::success;
                  },
                  [&] {
                      for (int i = 0; i < REPEATS; ++i) {
                          Metadata params;
                          params.insert("barcode_kits", kits[static_cast<std::size_t>(i) % kits.size()]);
                          EXPECT_EQ(registered.set_params(params), Result::success);
                      }
                      return Result::success;
                  }});
}

// Destroying a connected client delivers its last state changes to the handler; a handler that
// calls back into the client then gets the answers of a client without a connection.
TEST(ClientLifetime, HandlerCallingBackWhileTheClientIsDestroyedSeesNoConnection) {
    struct Seen {
        ConnectionStatus status;    // the change's new status
        ConnectionStatus reported;  // get_status() inside the handler
        Result info;                // get_connected_server_info() inside the handler
        std::uint64_t completed;    // num_completed_reads() inside the handler
    };
    struct Log {
        std::mutex mutex;
        std::vector<Seen> seen;
    };
    const auto log = std::make_shared<Log>();
    Standin standin;
    auto client = client_of(standin);
    ASSERT_EQ(client->set_params(client_test::test_params()), Result::success);
    TavikClient* const calling_back = client.get();
    ASSERT_EQ(client->set_state_change_handler([log, calling_back](ConnectionStatus, ConnectionStatus status,
                                                                   std::string) {
        tavik::ConnectedServerInfo info;
        const Seen seen{status, calling_back->get_status(), calling_back->get_connected_server_info(info),
                        calling_back->num_completed_reads()};
        std::lock_guard<std::mutex> lock(log->mutex);
        log->seen.push_back(seen);
    }), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    client.reset();
    std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_FALSE(log->seen.empty());
    const Seen& last = log->seen.back();
    EXPECT_EQ(last.status, ConnectionStatus::disconnected) << "the change made by the destruction";
    EXPECT_EQ(last.reported, ConnectionStatus::disconnected);
    EXPECT_EQ(last.info, Result::no_connection);
    EXPECT_EQ(last.completed, 0u);
}

}  // namespace
