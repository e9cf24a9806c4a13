// One-shot queries, unreadable requests, and restarting the server on the same address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <zmq.hpp>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// Each kit is compared field by field against the standard scenario at the same position, so the
// reply keeps the scenario's order.
TEST(Queries, BarcodeKitsAreListedWithEveryField) {
    StandinPeer peer;
    const Message reply = peer.send(GET_BARCODE_KITS);
    ASSERT_EQ(reply.get_type(), RETURN_CONFIGS);
    const auto* kits = reply.get_message_data()->content_as_ConfigData()->barcode_kits();
    const auto& expected = Scenario::standard().barcode_kits;
    ASSERT_EQ(kits->size(), expected.size());
    for (flatbuffers::uoffset_t i = 0; i < kits->size(); ++i) {
        const tavik_ipc::BarcodeKitDefinition* kit = kits->Get(i);
        EXPECT_EQ(kit->kit_name()->str(), expected[i].kit_name);
        EXPECT_EQ(kit->is_dual(), expected[i].is_dual);
        EXPECT_EQ(kit->is_both_ends(), expected[i].is_both_ends);
        EXPECT_EQ(kit->uses_barcode_12a(), expected[i].uses_barcode_12a);
        EXPECT_EQ(kit->first_index(), expected[i].first_index);
        EXPECT_EQ(kit->last_index(), expected[i].last_index);
        EXPECT_EQ(kit->first_inner_index(), expected[i].first_inner_index);
        EXPECT_EQ(kit->last_inner_index(), expected[i].last_inner_index);
        EXPECT_EQ(kit->barcode_name_pattern()->str(), expected[i].barcode_name_pattern);
    }
}

// The literals tie this test to the standard scenario: two lamp kits, the first with two targets
// and the second with none.
TEST(Queries, LampKitsAreListedWithTheirTargets) {
    StandinPeer peer;
    const Message reply = peer.send(GET_LAMP_KITS);
    ASSERT_EQ(reply.get_type(), RETURN_CONFIGS);
    const auto* kits = reply.get_message_data()->content_as_ConfigData()->lamp_kits();
    ASSERT_EQ(kits->size(), 2u);
    EXPECT_EQ(kits->Get(0)->kit_name()->str(), "LMP-TARGETS");
    ASSERT_EQ(kits->Get(0)->targets()->size(), 2u);
    EXPECT_EQ(kits->Get(0)->targets()->Get(1)->str(), "target_beta");
    EXPECT_EQ(kits->Get(1)->targets()->size(), 0u);
}

// With no kits, the reply must still hold an empty vector and not leave the field out, which would
// read as null.
TEST(Queries, EmptyKitListsAreStillLists) {
    Scenario scenario = Scenario::standard();
    scenario.barcode_kits.clear();
    StandinPeer peer(scenario);
    const Message reply = peer.send(GET_BARCODE_KITS);
    const auto* kits = reply.get_message_data()->content_as_ConfigData()->barcode_kits();
    ASSERT_NE(kits, nullptr);
    EXPECT_EQ(kits->size(), 0u);
}

// The JSON carries ServerInformation and a Clients collection; here Clients holds only the client
// registered by connect().
TEST(Queries, InternalStateIsJsonWithServerInformation) {
    StandinPeer peer;
    peer.connect();
    const Message reply = peer.send(create_query_request(QueryCode::internal_state, ""));
    ASSERT_EQ(reply.get_type(), RESPONSE);
    const auto state = nlohmann::json::parse(reply_text(reply));
    ASSERT_TRUE(state.contains("ServerInformation"));
    EXPECT_EQ(state["ServerInformation"]["server_version"], Scenario::standard().server_version);
    EXPECT_EQ(state["Clients"].size(), 1u);
}

// A scenario text is returned verbatim in place of the JSON object, whatever its shape.
TEST(Queries, ScenarioMayReplaceTheInternalStateText) {
    Scenario scenario = Scenario::standard();
    scenario.internal_state = "[1, 2]";
    StandinPeer peer(scenario);
    EXPECT_EQ(reply_text(peer.send(create_query_request(QueryCode::internal_state, ""))), "[1, 2]");
}

// The reply is the help text, a newline, then the aligner version. Splitting at the last newline
// lets the help text contain newlines of its own.
TEST(Queries, AlignerHelpEndsWithTheVersionOnItsOwnLine) {
    StandinPeer peer;
    const Message reply = peer.send(create_query_request(QueryCode::minimap_help, ""));
    ASSERT_EQ(reply.get_type(), RESPONSE);
    const std::string text = reply_text(reply);
    const std::size_t newline = text.rfind('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(text.substr(0, newline), Scenario::standard().minimap_help);
    EXPECT_EQ(text.substr(newline + 1), Scenario::standard().minimap_version);
}

// QUERY with value 9 and TERMINATE are both refused, and the log still records the refused query's
// value.
TEST(Queries, UnsupportedQueryAndTerminateAreBadRequests) {
    StandinPeer peer;
    EXPECT_THROW(peer.send(QUERY, {}, 9), BadRequest);
    EXPECT_THROW(peer.send(TERMINATE), BadRequest);
    EXPECT_EQ(peer.server().requests().entries_of("QUERY").back().value, 9u);
}

class Unreadable : public ::testing::TestWithParam<std::string> {};

// A plain REQ socket bypasses the broker so that arbitrary bytes can be sent. Linger 0 lets it
// close without waiting, and the 20 s receive time-out stops a missing reply from hanging the
// test.
TEST_P(Unreadable, FramesAreAnsweredWithBadRequest) {
    StandinServer server;
    server.start({"tcp://127.0.0.1:0"});
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvtimeo, 20000);
    socket.connect(server.endpoint());
    socket.send(zmq::buffer(GetParam()), zmq::send_flags::none);
    zmq::message_t frame;
    ASSERT_TRUE(socket.recv(frame));
    // The raw reply frame is wrapped in Message to read its kind.
    const Message reply(std::move(frame));
    EXPECT_EQ(reply.get_type(), BAD_REQUEST);
    const auto logged = server.requests().entries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].kind, "UNREADABLE");
    EXPECT_EQ(logged[0].reply, "BAD_REQUEST");
}

// Cases are named by index. The explicit lengths keep the embedded zero bytes in the strings.
INSTANTIATE_TEST_SUITE_P(Frames, Unreadable,
                         ::testing::Values(std::string("abc"), std::string("\x08\0\0\0" "0015" "garbage", 15),
                                           std::string("\x08\0\0\0" "0016" "\xff\xff\xff\xff", 12)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return std::to_string(info.index);
                         });

// After restart the TCP port is unchanged, so the peer's existing socket reaches the new server
// without reconnecting. The new server knows neither the client nor the loaded config, so a bare
// CONNECT gets INVALID_CONFIG, while peer.connect() still registers. The request log is not reset.
TEST(Restart, SameTcpPortFreshStateAndTheClientsSocketReconnects) {
    StandinPeer peer;
    const std::string id = peer.connect();
    const uint16_t port = peer.server().port();
    ASSERT_NE(port, 0);
    peer.server().restart();
    EXPECT_EQ(peer.server().port(), port);
    EXPECT_TRUE(peer.server().running());
    // The same socket reaches the restarted server, which knows neither the client nor the loaded files.
    EXPECT_THROW(peer.send(HEARTBEAT_PING, id), TimeoutError);
    EXPECT_EQ(peer.send(CONNECT, {}, 2, "dna_standin_fast:>timeout_interval=1>client_name=x").get_type(),
              INVALID_CONFIG);
    EXPECT_FALSE(peer.connect().empty());
    // The request log spans the restart.
    EXPECT_EQ(peer.server().requests().count("HEARTBEAT_PING"), 1u);
}

TEST(Restart, IpcPathAndTcpPortServedTogetherAndRestarted) {
    // The process id in the path keeps concurrent runs from sharing a socket file.
    const std::string path = ::testing::TempDir() + "standin_restart_" + std::to_string(::getpid()) + ".sock";
    StandinServer server;
    // Two endpoints are served at once, and the reported list keeps the ipc one first.
    server.start({"ipc://" + path, "0"});
    ASSERT_EQ(server.endpoints().size(), 2u);
    EXPECT_EQ(server.endpoints()[0], "ipc://" + path);
    // In each of two rounds, every endpoint answers GET_LAMP_KITS through a fresh broker, and then
    // the server restarts, so each endpoint is checked before and after a restart.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& endpoint : server.endpoints()) {
            ipc_tools::RequestBroker broker;
            broker.prepare_connection(broker_address(endpoint), POLL_TIMEOUT_MS);
            Message request(GET_LAMP_KITS, "", 0, "");
            Message reply;
            broker.send_request(request, reply);
            EXPECT_EQ(reply.get_type(), RETURN_CONFIGS) << endpoint;
        }
        server.restart();
    }
    server.stop();
    EXPECT_FALSE(server.running());
    server.stop();  // stopping twice is harmless
}

// Starting a running server again throws, and so does starting with an unknown scheme or an empty
// endpoint list.
TEST(Restart, StartingTwiceOrOnAnUnusableAddressIsAnError) {
    StandinServer server;
    server.start({"tcp://127.0.0.1:0"});
    EXPECT_THROW(server.start({"tcp://127.0.0.1:0"}), std::runtime_error);
    StandinServer other;
    EXPECT_THROW(other.start({"nonsense://address"}), std::runtime_error);
    EXPECT_THROW(other.start({}), std::runtime_error);
}

}  // namespace
}  // namespace standin_server::testing
