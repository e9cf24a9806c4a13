// The request-broker adapter: every failure of an exchange becomes an error state, nothing
// escapes, and a success clears the previous failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "basecall_client/request_broker_adapter.h"
#include "ipc_tools/exceptions.h"
#include "ipc_tools/message.h"
#include "tests/basecall_client/engine_test_settings.h"
#include "tests/basecall_client/standin_fixture.h"

namespace basecall_service {
namespace {

using engine_test::fault;
using engine_test::POLL_TIMEOUT_MS;
using engine_test::silent_poll_timeout_ms;
using engine_test::wrong_reply;
using ipc_tools::Message;
using standin_server::FaultAction;
using standin_server::FaultRule;

// True when text begins with prefix, e.g. "zmq::error_t : Resource busy" with "zmq::error_t : "; a
// text shorter than the prefix compares unequal, and an empty prefix always matches.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class AdapterAgainstStandin : public ::testing::Test {
protected:
    // Tests expecting a silent server pass silent_poll_timeout_ms() so the wait ends in a
    // time-out; all others keep the standard poll time-out.
    bool prepare(uint32_t poll_timeout_ms = POLL_TIMEOUT_MS) {
        return adapter.prepare_connection(standin.address(), poll_timeout_ms);
    }

    // The reply is reset before each exchange, so after a failure it holds an empty Message rather
    // than the previous step's answer; returns whatever send_request reports.
    bool send(ipc_tools::MessageType kind, const std::string& connection_id = {}, const std::string& text = {}) {
        Message request(kind, connection_id, 0, text);
        reply = Message();
        return adapter.send_request(request, reply);
    }

    // Loads the standard configuration and registers; answers the connection id.
    std::string register_client() {
        EXPECT_TRUE(send(ipc_tools::LOAD_CONFIG, {}, "dna_standin_fast"));
        ipc_tools::ConnectionInfo info = engine_test::connection_request();
        EXPECT_TRUE(send(ipc_tools::CONNECT, {}, info.build_connection_string()));
        // The CONNECT reply's text is parsed as ConnectedInfo; if parsing fails the id is empty,
        // which callers check before using it.
        const auto* simple = reply.get_message_data()->content_as_SimpleReplyData();
        const auto connected = ipc_tools::ConnectedInfo::parse(simple->text()->str());
        return connected ? connected->client_uid : std::string();
    }

    // Members are built in declaration order and destroyed in reverse, so the server exists before
    // the adapter and outlives it.
    engine_test::StandinFixture standin;
    RequestBrokerAdapter adapter;
    Message reply;
};

// Success means only that a reply arrived: a REQUEST_FAILED answer to an unknown configuration
// still leaves the error state at its default.
TEST_F(AdapterAgainstStandin, ReplyOfAnyKindIsASuccess) {
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(send(ipc_tools::LOAD_CONFIG, {}, "no_such_config"));
    EXPECT_EQ(reply.get_type(), ipc_tools::REQUEST_FAILED) << "the caller judges the kind";
    EXPECT_EQ(adapter.error_state(), ErrorState{});
}

// A LOAD_CONFIG the stand-in server answers with a fault.
struct ExchangeFailure {
    // Used both as the generated test name and, through PrintTo, in failure output.
    std::string name;
    FaultRule rule;
    // Passed to prepare; rows whose server stays silent need the silent time-out so the exchange
    // gives up.
    uint32_t poll_timeout_ms;
    ConnectionError code;
    // Compared exactly, trailing spaces included.
    std::string message;
};

// Makes gtest print the row's name instead of a byte dump of the struct.
void PrintTo(const ExchangeFailure& row, std::ostream* out) { *out << row.name; }

class AdapterExchangeFailure : public AdapterAgainstStandin,
                               public ::testing::WithParamInterface<ExchangeFailure> {};

// The fault is registered before preparing, so the first LOAD_CONFIG meets it; the second half
// shows a later successful exchange resets the error state to its default.
TEST_P(AdapterExchangeFailure, BecomesItsErrorStateAndTheNextSuccessClearsIt) {
    const ExchangeFailure& row = GetParam();
    standin.server().add_fault(row.rule);
    ASSERT_TRUE(prepare(row.poll_timeout_ms));
    EXPECT_FALSE(send(ipc_tools::LOAD_CONFIG, {}, "dna_standin_fast"));
    EXPECT_EQ(adapter.error_state(), (ErrorState{row.code, row.message}));

    // A fresh prepare is needed because a socket still waiting for a reply refuses further sends,
    // as SendOnASocketStillWaitingForItsReplyFails shows.
    ASSERT_TRUE(prepare());
    EXPECT_TRUE(send(ipc_tools::LOAD_CONFIG, {}, "dna_standin_fast"));
    EXPECT_EQ(adapter.error_state(), ErrorState{});
}

// Both byte counts used in the table lead to the same bad_reply message ending in "Reply: UNSET".
FaultRule truncated_to(uint32_t bytes) {
    FaultRule rule = fault("LOAD_CONFIG", FaultAction::truncate);
    rule.bytes = bytes;
    return rule;
}

// The text follows "LOAD_CONFIG. " in the error message; an empty text leaves the trailing space,
// as the bad_request_without_text row expects.
FaultRule bad_request(const std::string& text) {
    FaultRule rule = fault("LOAD_CONFIG", FaultAction::bad_request);
    rule.text = text;
    return rule;
}

// The name generator makes each row's name the test suffix, so names must be unique and use only
// letters, digits and underscores. A CLIENT_NOT_RECOGNISED reply is reported as timed_out, not as
// a bad reply.
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterExchangeFailure,
    ::testing::Values(
        ExchangeFailure{"silent_server", fault("LOAD_CONFIG", FaultAction::no_reply), silent_poll_timeout_ms(),
                        ConnectionError::timed_out,
                        "Timeout waiting for reply to request: LOAD_CONFIG"},
        ExchangeFailure{"client_not_recognised", wrong_reply("LOAD_CONFIG", "CLIENT_NOT_RECOGNISED"), POLL_TIMEOUT_MS,
                        ConnectionError::timed_out,
                        "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart."},
        ExchangeFailure{"bad_request", bad_request("not today"), POLL_TIMEOUT_MS, ConnectionError::bad_request,
                        "Bad request message: LOAD_CONFIG. not today"},
        ExchangeFailure{"bad_request_without_text", bad_request(""), POLL_TIMEOUT_MS, ConnectionError::bad_request,
                        "Bad request message: LOAD_CONFIG. "},
        ExchangeFailure{"frame_too_short", truncated_to(4), POLL_TIMEOUT_MS, ConnectionError::bad_reply,
                        "Could not interpret message from server for request: LOAD_CONFIG. Reply: UNSET"},
        ExchangeFailure{"frame_cut_in_half", truncated_to(0), POLL_TIMEOUT_MS, ConnectionError::bad_reply,
                        "Could not interpret message from server for request: LOAD_CONFIG. Reply: UNSET"},
        ExchangeFailure{"other_protocol", fault("LOAD_CONFIG", FaultAction::wrong_identifier), POLL_TIMEOUT_MS,
                        ConnectionError::bad_reply,
                        "Could not interpret message from server for request: LOAD_CONFIG. Reply: INVALID_PROTOCOL"}),
    [](const ::testing::TestParamInfo<ExchangeFailure>& info) { return info.param.name; });

// An id the server does not know draws CLIENT_NOT_RECOGNISED, which yields the same timed_out
// state as the injected wrong reply.
TEST_F(AdapterAgainstStandin, UnknownConnectionIdIsATimeOut) {
    ASSERT_TRUE(prepare());
    EXPECT_FALSE(send(ipc_tools::DISCONNECT, "nobody"));
    EXPECT_EQ(adapter.error_state(),
              (ErrorState{ConnectionError::timed_out,
                          "Received CLIENT_NOT_RECOGNISED from server. Treating as a server restart."}));
}

// After the first LOAD_CONFIG times out, the socket still awaits that reply, so the second send
// throws a messaging-library error that becomes the failed code. Waiting for one request first
// makes the final exact count of 1 meaningful.
TEST_F(AdapterAgainstStandin, SendOnASocketStillWaitingForItsReplyFails) {
    standin.server().add_fault(fault("LOAD_CONFIG", FaultAction::no_reply));
    ASSERT_TRUE(prepare(silent_poll_timeout_ms()));
    ASSERT_FALSE(send(ipc_tools::LOAD_CONFIG, {}, "dna_standin_fast"));
    EXPECT_FALSE(send(ipc_tools::LOAD_CONFIG, {}, "dna_standin_fast"));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::failed);
    EXPECT_TRUE(starts_with(adapter.error_state().message, "zmq::error_t : ")) << adapter.error_state().message;
    EXPECT_TRUE(standin.requests().wait_for_count("LOAD_CONFIG", 1, engine_test::event_wait()));
    EXPECT_EQ(standin.requests().count("LOAD_CONFIG"), 1u) << "the refused send never left";
}

TEST_F(AdapterAgainstStandin, HeartbeatAnsweredWithAnotherKindIsAnInvalidResponse) {
    ASSERT_TRUE(prepare());
    const std::string id = register_client();
    ASSERT_FALSE(id.empty());
    // The registration exchange has just happened, so the server is not yet quiet and the call
    // succeeds without sending anything.
    EXPECT_TRUE(adapter.ping_server_if_quiet(id)) << "not quiet yet: nothing is sent";
    EXPECT_EQ(standin.requests().count("HEARTBEAT_PING"), 0u);

    standin.server().add_fault(wrong_reply("HEARTBEAT_PING", "NOT_READY"));
    // The sleep runs past a second so the next call counts as quiet and does send a ping.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the quiet second
    EXPECT_FALSE(adapter.ping_server_if_quiet(id));
    EXPECT_EQ(adapter.error_state(),
              (ErrorState{ConnectionError::invalid_response,
                          "invalid response from server, expected: HEARTBEAT_ECHO, received: NOT_READY"}));
}

// Needs no server: connecting to an address with no port already throws a messaging-library error,
// reported as failed with its prefix.
TEST(RequestBrokerAdapter, AddressThatCannotBeConnectedIsAFailure) {
    RequestBrokerAdapter adapter;
    EXPECT_FALSE(adapter.prepare_connection("no-port-here:", engine_test::POLL_TIMEOUT_MS));
    EXPECT_EQ(adapter.error_state().code, ConnectionError::failed);
    EXPECT_TRUE(starts_with(adapter.error_state().message, "zmq::error_t : ")) << adapter.error_state().message;
}

struct ThrownFailure {
    std::string name;
    // Run inside invoke; expected is the exact error state it must leave.
    std::function<void()> action;
    ErrorState expected;
};

void PrintTo(const ThrownFailure& row, std::ostream* out) { *out << row.name; }

class AdapterInvoke : public ::testing::TestWithParam<ThrownFailure> {};

// A throwing action makes invoke return false and record the mapped state; a following action that
// does not throw returns true and resets the state.
TEST_P(AdapterInvoke, EveryExceptionBecomesAnErrorState) {
    RequestBrokerAdapter adapter;
    EXPECT_FALSE(adapter.invoke(GetParam().action));
    EXPECT_EQ(adapter.error_state(), GetParam().expected);
    EXPECT_TRUE(adapter.invoke([] {}));
    EXPECT_EQ(adapter.error_state(), ErrorState{});
}

// Each library exception keeps its own code and its what() text. A std::system_error is prefixed
// with its category and value, and a messaging-library error with "zmq::error_t : " before
// zmq_strerror. Any other std::exception gives failed with its what() text, and a thrown
// non-exception value gives "unknown exception". The system_error text is built from a fresh
// exception, because what() wording is platform-defined.
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterInvoke,
    ::testing::Values(
        ThrownFailure{"bad_reply", [] { throw ipc_tools::BadReply("r"); }, {ConnectionError::bad_reply, "r"}},
        ThrownFailure{"bad_request", [] { throw ipc_tools::BadRequest("q"); }, {ConnectionError::bad_request, "q"}},
        ThrownFailure{"timeout", [] { throw ipc_tools::TimeoutError("t"); }, {ConnectionError::timed_out, "t"}},
        ThrownFailure{"invalid_response", [] { throw ipc_tools::InvalidResponse("i"); },
                      {ConnectionError::invalid_response, "i"}},
        ThrownFailure{"system_error",
                      [] { throw std::system_error(EAGAIN, std::system_category(), "Client zmq_msg_recv failed"); },
                      {ConnectionError::failed,
                       "std::system_error[system:" + std::to_string(EAGAIN) + "] : " +
                           std::system_error(EAGAIN, std::system_category(), "Client zmq_msg_recv failed").what()}},
        ThrownFailure{"zmq_error", [] { throw zmq::error_t(EFSM); },
                      {ConnectionError::failed, std::string("zmq::error_t : ") + zmq_strerror(EFSM)}},
        ThrownFailure{"other_standard_exception", [] { throw std::length_error("too long"); },
                      {ConnectionError::failed, "too long"}},
        ThrownFailure{"not_an_exception_class", [] { throw 42; }, {ConnectionError::failed, "unknown exception"}}),
    [](const ::testing::TestParamInfo<ThrownFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace basecall_service
