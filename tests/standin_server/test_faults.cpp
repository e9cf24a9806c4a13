// Faults on demand, by request kind and occurrence, as a client meets them
// through the transport's request broker.
#include <gtest/gtest.h>

#include <future>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// Receive wait for peers whose exchanges should time out, so those tests finish quickly.
constexpr uint32_t SHORT_POLL_MS = 100;  // for exchanges that are meant to time out

// Sets only kind and action; the other fields keep their defaults unless a test overrides them.
FaultRule rule(const std::string& kind, FaultAction action) {
    FaultRule fault;
    fault.kind = kind;
    fault.action = action;
    return fault;
}

// The unanswered request is logged with an empty reply. After the time-out and a reconnect, the
// same kind is answered, so the rule did not fire again and the server kept serving.
TEST(Faults, NoReplyTimesOutAndTheNextSocketIsServed) {
    // Arguments are scenario, endpoint list and receive wait.
    StandinPeer peer(Scenario::standard(), {"tcp://127.0.0.1:0"}, SHORT_POLL_MS);
    peer.server().add_fault(rule("GET_BARCODE_KITS", FaultAction::no_reply));
    EXPECT_THROW(peer.send(GET_BARCODE_KITS), TimeoutError);
    // The answered exchange gets the generous time-out: a slow machine must not fail it.
    peer.reconnect(POLL_TIMEOUT_MS);
    EXPECT_EQ(peer.send(GET_BARCODE_KITS).get_type(), RETURN_CONFIGS);
    const auto logged = peer.server().requests().entries_of("GET_BARCODE_KITS");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].reply, "");
    EXPECT_EQ(logged[1].reply, "RETURN_CONFIGS");
}

// A delayed GET_STATISTICS must not block another client's GET_LAMP_KITS. The other reply has to
// arrive first, and the delayed one must still come at least fault_delay after its logged request
// time.
TEST(Faults, DelayedReplyDoesNotHoldUpOtherClients) {
    StandinPeer slow;
    FaultRule delay = rule("GET_STATISTICS", FaultAction::delay);
    // The reply is held back from the other client's exchange, not the whole wait long.
    delay.delay_ms = static_cast<uint32_t>(fault_delay().count());
    slow.server().add_fault(delay);
    ipc_tools::RequestBroker other;
    other.prepare_connection(broker_address(slow.server().endpoint()), POLL_TIMEOUT_MS);

    // The delayed exchange runs on its own thread and returns its reply kind and finish time.
    // Waiting for the log entry ensures the server holds that request before the other client
    // sends, so the ordering check means something.
    auto delayed = std::async(std::launch::async, [&] {
        const Message reply = slow.send(GET_STATISTICS);
        return std::make_pair(reply.get_type(), Clock::now());
    });
    ASSERT_TRUE(slow.server().requests().wait_for_count("GET_STATISTICS", 1, LOG_WAIT));
    Message request(GET_LAMP_KITS, "", 0, "");
    Message reply;
    other.send_request(request, reply);
    const auto other_done = Clock::now();
    EXPECT_EQ(reply.get_type(), RETURN_CONFIGS);
    const auto [kind, delayed_done] = delayed.get();
    EXPECT_EQ(kind, RETURN_STATISTICS);
    EXPECT_LT(other_done, delayed_done);
    const auto logged = slow.server().requests().entries_of("GET_STATISTICS");
    EXPECT_GE(delayed_done - logged.front().time, fault_delay());
}

// The restart fault drops both registrations, so each ping times out. The CONNECT that follows
// succeeds without a new load, so the loaded config survived, and its reply must not contain the
// old id.
TEST(Faults, RestartForgetsEveryClientButNotTheLoadedFiles) {
    StandinPeer peer;
    const std::string a = peer.connect();
    const std::string b = peer.connect();
    peer.server().add_fault(rule("HEARTBEAT_PING", FaultAction::restart));
    EXPECT_THROW(peer.send(HEARTBEAT_PING, a), TimeoutError);
    EXPECT_THROW(peer.send(HEARTBEAT_PING, b), TimeoutError);
    EXPECT_EQ(peer.server().protocol().client_count(), 0u);
    const Message again = peer.send(CONNECT, {}, 2, "dna_standin_fast:>timeout_interval=1>client_name=x");
    EXPECT_EQ(again.get_type(), CONNECTED);
    EXPECT_EQ(reply_text(again).find(a), std::string::npos) << "a new id after the restart";
}

// Calling forget_clients directly makes the old id unknown, just as the restart fault does.
TEST(Faults, ForgettingClientsFromTheTestWorksLikeARestart) {
    StandinPeer peer;
    const std::string id = peer.connect();
    peer.server().forget_clients();
    EXPECT_THROW(peer.send(HEARTBEAT_PING, id), TimeoutError);
}

// wrong_kind answers with the named reply kind and the rule's value and text instead of the real
// reply.
TEST(Faults, ReplyOfAnotherKindCarriesItsValueAndText) {
    StandinPeer peer;
    FaultRule wrong = rule("GET_STATISTICS", FaultAction::wrong_kind);
    wrong.reply_kind = "REQUEST_FAILED";
    wrong.value = 3;
    wrong.text = "busy";
    peer.server().add_fault(wrong);
    const Message reply = peer.send(GET_STATISTICS);
    EXPECT_EQ(reply.get_type(), REQUEST_FAILED);
    EXPECT_EQ(reply_value(reply), 3u);
    EXPECT_EQ(reply_text(reply), "busy");
}

// The first block of the read is accepted normally. The rule is keyed on PASS_NEXT_RAW_BLOCK, so
// only the following block gets NOT_READY.
TEST(Faults, NotReadyForAFurtherBlockOfAnAcceptedRead) {
    StandinPeer peer;
    const std::string id = peer.connect();
    FaultRule wrong = rule("PASS_NEXT_RAW_BLOCK", FaultAction::wrong_kind);
    wrong.reply_kind = "NOT_READY";
    peer.server().add_fault(wrong);
    const RawRead read = make_read(1, 1000);
    EXPECT_EQ(peer.send(raw_block(id, read, {0, 2, 0, 500})).get_type(), RAW_BLOCK_ACCEPTED);
    EXPECT_EQ(peer.send(raw_block(id, read, {1, 2, 500, 500})).get_type(), NOT_READY);
}

class UnreadableReply : public ::testing::TestWithParam<FaultAction> {};

// Both actions damage the GET_LAMP_KITS reply. The peer must throw BadReply naming the request
// kind rather than return a message.
TEST_P(UnreadableReply, IsABadReplyForTheClient) {
    StandinPeer peer;
    FaultRule fault = rule("GET_LAMP_KITS", GetParam());
    fault.bytes = 12;
    peer.server().add_fault(fault);
    try {
        peer.send(GET_LAMP_KITS);
        FAIL() << "reply accepted";
    } catch (const BadReply& error) {
        EXPECT_NE(std::string(error.what()).find("GET_LAMP_KITS"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, UnreadableReply,
                         ::testing::Values(FaultAction::truncate, FaultAction::wrong_identifier),
                         [](const ::testing::TestParamInfo<FaultAction>& info) {
                             // Case names for the two actions.
                             return info.param == FaultAction::truncate ? "Truncated" : "OtherIdentifier";
                         });

// The expected message shows the fixed prefix, the request kind, then the rule's text after ". ".
TEST(Faults, BadRequestCarriesItsText) {
    StandinPeer peer;
    FaultRule bad = rule("QUERY", FaultAction::bad_request);
    bad.text = "not today";
    peer.server().add_fault(bad);
    try {
        peer.send(create_query_request(QueryCode::internal_state, ""));
        FAIL() << "no BAD_REQUEST";
    } catch (const BadRequest& error) {
        EXPECT_EQ(std::string(error.what()), "Bad request message: QUERY. not today");
    }
}

// One raw read and a batch of two are accepted first. The faulted reply is NONE_PENDING with value
// 1; the next, unfaulted request gets value 0, so the reads are gone rather than still queued.
TEST(Faults, LostReadsAreReportedOnceAndGone) {
    StandinPeer peer;
    const std::string id = peer.connect();
    EXPECT_EQ(peer.send(raw_block(id, make_read(1, 500))).get_type(), RAW_BLOCK_ACCEPTED);
    EXPECT_EQ(peer.send(batch(id, {make_read(2, 500), make_read(3, 500)})).get_type(), BATCH_ACCEPTED);
    peer.server().add_fault(rule("GET_FIRST_CALLED_BLOCK", FaultAction::none_pending_lost));
    const Message lost = peer.send(GET_FIRST_CALLED_BLOCK, id);
    EXPECT_EQ(lost.get_type(), NONE_PENDING);
    EXPECT_EQ(reply_value(lost), 1u);
    const Message after = peer.send(GET_FIRST_CALLED_BLOCK, id);
    EXPECT_EQ(after.get_type(), NONE_PENDING);
    EXPECT_EQ(reply_value(after), 0u);
}

// first is the 1-based occurrence of the kind at which the fault starts, and times is how many
// occurrences it covers, with 0 meaning no end. fired holds the expected outcome of each
// heartbeat.
struct OccurrenceCase {
    const char* name;
    uint32_t first;
    uint32_t times;
    std::vector<bool> fired;  // per request, in order
};

class Occurrences : public ::testing::TestWithParam<OccurrenceCase> {};

// The NO_MORE_DATA before each ping checks that occurrences are counted per kind.
TEST_P(Occurrences, FireOnTheChosenRequestsOnly) {
    StandinPeer peer;
    const std::string id = peer.connect();
    FaultRule wrong = rule("HEARTBEAT_PING", FaultAction::wrong_kind);
    wrong.reply_kind = "NOT_READY";
    wrong.first = GetParam().first;
    wrong.times = GetParam().times;
    peer.server().add_fault(wrong);
    for (std::size_t i = 0; i < GetParam().fired.size(); ++i) {
        // Other kinds do not count as occurrences.
        EXPECT_EQ(peer.send(NO_MORE_DATA, id).get_type(), SUCCESS);
        const MessageType expected = GetParam().fired[i] ? NOT_READY : HEARTBEAT_ECHO;
        EXPECT_EQ(peer.send(HEARTBEAT_PING, id).get_type(), expected) << "heartbeat " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Occurrences,
    ::testing::Values(OccurrenceCase{"FirstOnly", 1, 1, {true, false, false}},
                      OccurrenceCase{"SecondAndThird", 2, 2, {false, true, true, false}},
                      OccurrenceCase{"EveryOneFromTheThird", 3, 0, {false, false, true, true, true}}),
    [](const ::testing::TestParamInfo<OccurrenceCase>& info) { return std::string(info.param.name); });

// A "*" rule in the scenario counts every request kind together. The first request is served, the
// second gets SHUTTING_DOWN although it is a different kind, and with times left at its default
// the third is served again.
TEST(Faults, ScenarioFaultsApplyToEveryKindWithAStar) {
    Scenario scenario = Scenario::standard();
    FaultRule every = rule("*", FaultAction::wrong_kind);
    every.first = 2;
    every.reply_kind = "SHUTTING_DOWN";
    scenario.faults.push_back(every);
    StandinPeer peer(scenario);
    EXPECT_EQ(peer.send(GET_LAMP_KITS).get_type(), RETURN_CONFIGS);
    EXPECT_EQ(peer.send(GET_BARCODE_KITS).get_type(), SHUTTING_DOWN);
    EXPECT_EQ(peer.send(GET_BARCODE_KITS).get_type(), RETURN_CONFIGS);
}

}  // namespace
}  // namespace standin_server::testing
