// The engine client against the stand-in server, on how reads come back after the exchange
// goes wrong: reads the server lost, reads caught in a reconnection half way through a
// completed batch, and reads passed while the client is stopping.

#include "basecall_client/basecall_client.h"

#include <map>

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
    std::map<std::uint64_t, std::uint64_t> passed;
    interfaces::ReadList reads = basecall_test::make_reads(1, std::vector<std::uint64_t>(30, 4000));
    for (const auto& read : reads) {
        passed[read->read_tag] = 4000;
    }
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

}  // namespace
