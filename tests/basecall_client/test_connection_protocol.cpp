// The connection protocol against the stand-in server: the requests of a connect in order, the
// statuses it walks through, load polling, refusals and their error states, the priority
// value, DISCONNECT, and a new socket after a time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>

#include "basecall_client/client_connection_state.h"
#include "basecall_client/connection_protocol.h"
#include "basecall_client/request_broker_adapter.h"
#include "tests/basecall_client/engine_test_settings.h"
#include "tests/basecall_client/standin_fixture.h"
#include "tests/basecall_client/state_notification_log.h"
#include "tests/support/log_record_capture.h"

namespace basecall_service {
namespace {

using S = ClientStatus;
using engine_test::connection_request;
using engine_test::event_wait;
using engine_test::fault;
using engine_test::POLL_TIMEOUT_MS;
using engine_test::set_request_option;
using engine_test::silent_poll_timeout_ms;
using engine_test::wrong_reply;
using ipc_tools::ConnectionInfo;
using standin_server::FaultAction;
using standin_server::FaultRule;
using standin_server::Scenario;

// Names of a config and of index and bed files that Scenario::standard() is expected to offer.
const std::string FAST = "dna_standin_fast";
const std::string LAMBDA = "/standin/ref/lambda.mmi";
const std::string NO_SEQ = "/standin/ref/no_seq.mmi";
const std::string LAMBDA_BED = "/standin/ref/lambda.bed";
// Default seconds a connect may spend waiting for a file load. The timeout rows of the refusal
// table pass 0 instead.
const uint32_t FILE_LOAD_TIMEOUT_S = 30;

// A successful connect announces all six statuses in this order. loading_alignment_index and
// loading_bed_file are announced even when no index or bed file is requested.
const std::vector<S> CONNECT_STATUSES = {S::preparing_connection, S::loading_config, S::loading_alignment_index,
                                         S::loading_bed_file,     S::connecting,     S::connected};

// Aligner options are set only when non-empty. An index without options is therefore sent as its
// path alone.
void with_index(ConnectionInfo& info, const std::string& index, const std::string& aligner_options = {}) {
    set_request_option(info, &ConnectionInfo::align_ref, "align_ref", index);
    if (!aligner_options.empty()) {
        set_request_option(info, &ConnectionInfo::minimap_opt_string, "minimap_opt_string", aligner_options);
    }
}

void with_bed(ConnectionInfo& info, const std::string& bed) {
    set_request_option(info, &ConnectionInfo::bed_file, "bed_file", bed);
}

// The handler is registered in the constructor, before any connect, so every status from
// disconnected onward is logged. Members are built in declaration order, so `state` exists before
// `protocol` is constructed from it.
class ProtocolAgainstStandin : public ::testing::Test {
protected:
    ProtocolAgainstStandin() { state.register_change_handler(log.handler()); }

    // Starts a fresh server for the test and points the protocol at its address with the given
    // poll timeout. It must run before connect.
    void start(Scenario scenario = Scenario::standard(), uint32_t poll_timeout_ms = POLL_TIMEOUT_MS) {
        standin = std::make_unique<engine_test::StandinFixture>(std::move(scenario));
        protocol.set_connection_params(standin->address(), poll_timeout_ms);
    }

    RequestBrokerAdapter* connect(const ConnectionInfo& info, uint32_t file_load_timeout_s = FILE_LOAD_TIMEOUT_S) {
        return protocol.establish_server_connection(info, file_load_timeout_s);
    }

    // The kinds of the requests the server recorded, in arrival order.
    std::vector<std::string> request_kinds() const {
        std::vector<std::string> kinds;
        for (const auto& entry : standin->requests().entries()) {
            kinds.push_back(entry.kind);
        }
        return kinds;
    }

    // The statuses announced so far, once `count` have arrived.
    std::vector<S> statuses(std::size_t count) const {
        // EXPECT rather than ASSERT, so a short count still returns what did arrive for
        // comparison.
        EXPECT_TRUE(log.wait_for(count, event_wait())) << "only " << log.entries().size() << " notifications";
        return log.statuses();
    }

    engine_test::NotificationLog log;  // outlives the state, which delivers to it
    ClientConnectionState state;
    std::unique_ptr<engine_test::StandinFixture> standin;
    ConnectionProtocol protocol{state};
};

TEST_F(ProtocolAgainstStandin, WithoutIndexOrBedFileConnectLoadsTheConfigAndRegisters) {
    start();
    ConnectionInfo info = connection_request(FAST);
    RequestBrokerAdapter* adapter = connect(info);
    ASSERT_NE(adapter, nullptr) << to_string(protocol.error_state());
    EXPECT_EQ(protocol.error_state(), ErrorState{});
    // With no index or bed file, only these three requests are sent, even though the statuses
    // still pass through the index and bed steps.
    EXPECT_EQ(request_kinds(), (std::vector<std::string>{"LOAD_CONFIG", "GET_CONFIGS", "CONNECT"}));
    EXPECT_EQ(statuses(6), CONNECT_STATUSES);
    // The walk starts from disconnected, as the first notification's previous status shows.
    EXPECT_EQ(log.entries().front().previous, S::disconnected);
    EXPECT_EQ(state.get_status(), S::connected);

    const auto load = standin->requests().entries_of("LOAD_CONFIG").at(0);
    EXPECT_EQ(load.text, FAST);
    // LOAD_CONFIG goes out before registration, so it carries an empty connection id.
    EXPECT_EQ(load.connection_id, "");
    const auto registration = standin->requests().entries_of("CONNECT").at(0);
    // The CONNECT text is the connection string built from the same request object.
    EXPECT_EQ(registration.text, info.build_connection_string());
    EXPECT_EQ(registration.reply, "CONNECTED");

    const ipc_tools::ConnectedInfo& connected = protocol.get_connected_info();
    EXPECT_FALSE(connected.client_uid.empty());
    EXPECT_EQ(connected.server_version, Scenario::standard().server_version);
    EXPECT_EQ(connected.minimap_version, Scenario::standard().minimap_version);
    EXPECT_EQ(protocol.get_alignment_file_header(), "");

    // The adapter handed out carries on the registered connection.
    EXPECT_TRUE(adapter->ping_server_if_quiet(connected.client_uid));
}

TEST_F(ProtocolAgainstStandin, ConfigDetailsAreWhatTheServerReportsForTheConfig) {
    start();
    // Connects three times on one protocol. After each connect, the details must match that
    // config's values in the server's scenario.
    for (const std::string name : {"dna_standin_fast", "dna_standin_duplex", "rna_standin_rle"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(connect(connection_request(name)), nullptr) << to_string(protocol.error_state());
        const standin_server::BasecallConfig& expected = *standin->server().protocol().scenario().find_config(name);
        const interfaces::ConfigDetails& details = protocol.get_config_details();
        EXPECT_EQ(details.config_name, name);
        EXPECT_FLOAT_EQ(details.qscore_offset, expected.qscore_offset);
        // A config with no qscore scale in the scenario must show 0 in the details.
        EXPECT_FLOAT_EQ(details.qscore_scale, expected.qscore_scale.value_or(0.0f));
        EXPECT_FLOAT_EQ(details.temp_weight, expected.temp_weight);
        EXPECT_FLOAT_EQ(details.temp_bias, expected.temp_bias);
        EXPECT_EQ(details.model_stride, expected.model_stride);
        EXPECT_EQ(details.label_length, expected.label_length);
        EXPECT_EQ(details.model_type, expected.model_type);
        EXPECT_EQ(details.model_version_id, expected.model_version_id);
        EXPECT_EQ(details.int8_mode, expected.int8_mode);
        EXPECT_EQ(details.duplex, expected.duplex);
        // beam_cut and beam_width are compared with literal values, not with the scenario's
        // config.
        EXPECT_FLOAT_EQ(details.beam_cut, 100.0f);
        EXPECT_EQ(details.beam_width, 40u);
    }
}

TEST_F(ProtocolAgainstStandin, LoadingThreeTimesThenSuccessGivesFourLoadRequestsHalfASecondApart) {
    Scenario scenario = Scenario::standard();
    // The server answers LOADING three times and then SUCCESS, so four LOAD_CONFIG requests
    // arrive.
    scenario.configs.front().load.loading_replies = 3;
    start(scenario);
    ASSERT_NE(connect(connection_request(FAST)), nullptr) << to_string(protocol.error_state());
    EXPECT_EQ(request_kinds(), (std::vector<std::string>{"LOAD_CONFIG", "LOAD_CONFIG", "LOAD_CONFIG", "LOAD_CONFIG",
                                                         "GET_CONFIGS", "CONNECT"}));
    const auto loads = standin->requests().entries_of("LOAD_CONFIG");
    ASSERT_EQ(loads.size(), 4u);
    // Compares each load with the one before it, which gives three gaps. Each gap must lie between
    // 500 ms and 500 ms plus load_poll_slack(), and each earlier reply must be LOADING.
    for (std::size_t i = 1; i < loads.size(); ++i) {
        const auto gap = loads[i].time - loads[i - 1].time;
        EXPECT_GE(gap, std::chrono::milliseconds(500)) << "poll " << i;
        EXPECT_LE(gap, std::chrono::milliseconds(500) + engine_test::load_poll_slack()) << "poll " << i;
        EXPECT_EQ(loads[i - 1].reply, "LOADING");
    }
    EXPECT_EQ(loads.back().reply, "SUCCESS");
    EXPECT_EQ(statuses(6), CONNECT_STATUSES) << "polling announces no status of its own";
}

TEST_F(ProtocolAgainstStandin, IndexAndBedFileAreLoadedWithTheAlignerOptionsInConnectionStringForm) {
    start();
    ConnectionInfo info = connection_request(FAST);
    with_index(info, LAMBDA, "-k 15");
    with_bed(info, LAMBDA_BED);
    ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
    EXPECT_EQ(request_kinds(), (std::vector<std::string>{"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX", "GET_INDICES",
                                                         "LOAD_BED", "CONNECT"}));
    // The index request text is the path, then ":>minimap_opt_string=", then the options.
    EXPECT_EQ(standin->requests().entries_of("LOAD_INDEX").at(0).text, LAMBDA + ":>minimap_opt_string=-k 15");
    EXPECT_EQ(standin->requests().entries_of("LOAD_BED").at(0).text, LAMBDA_BED);
    // The protocol keeps the SAM header that the server's scenario holds for the loaded index.
    EXPECT_EQ(protocol.get_alignment_file_header(),
              standin->server().protocol().scenario().find_index(LAMBDA)->sam_header());
    EXPECT_EQ(statuses(6), CONNECT_STATUSES);
}

TEST_F(ProtocolAgainstStandin, IndexWithoutAlignerOptionsIsSentAsItsPathAlone) {
    start();
    ConnectionInfo info = connection_request(FAST);
    with_index(info, LAMBDA);
    ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
    EXPECT_EQ(standin->requests().entries_of("LOAD_INDEX").at(0).text, LAMBDA);
    // No bed file was requested, so no LOAD_BED is sent.
    EXPECT_EQ(standin->requests().count("LOAD_BED"), 0u);
}

// One refusal case. It holds edits to the scenario and to the request, faults added to the running
// server, the poll and file load timeouts, the expected error state, the status the connect
// stopped at, and the request kinds the server saw.
struct Refusal {
    std::string name;
    std::function<void(Scenario&)> scenario;
    std::function<void(ConnectionInfo&)> request;
    std::vector<FaultRule> faults;
    uint32_t poll_timeout_ms;
    uint32_t file_load_timeout_s;
    ErrorState expected;
    S stopped_at;
    std::vector<std::string> requests;
};

void plain_scenario(Scenario&) {}
void plain_request(ConnectionInfo&) {}

// Sets the reply kind and text the server gives to this load in place of success.
void refuse_load(standin_server::LoadBehaviour& load, const std::string& kind, const std::string& text) {
    load.fail_kind = kind;
    load.fail_text = text;
}

// Request sequences shared by the rows that fail only at CONNECT.
const std::vector<std::string> UP_TO_CONNECT = {"LOAD_CONFIG", "GET_CONFIGS", "CONNECT"};
const std::vector<std::string> UP_TO_CONNECT_WITH_FILES = {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX",
                                                           "GET_INDICES", "LOAD_BED",    "CONNECT"};

void lambda_with_options(ConnectionInfo& info) { with_index(info, LAMBDA, "-k 15"); }
void lambda_bed(ConnectionInfo& info) { with_bed(info, LAMBDA_BED); }
void index_and_bed(ConnectionInfo& info) {
    lambda_with_options(info);
    lambda_bed(info);
}

// For example, refused(" due to unsupported barcoding kit ", "NOPE-KIT") gives: Could not register
// on server (connection refused due to unsupported barcoding kit "NOPE-KIT").
std::string refused(const std::string& reason, const std::string& value) {
    return "Could not register on server (connection refused" + reason + "\"" + value + "\").";
}

// A bad_request fault on `kind` whose reply carries `text`. The protocol quotes that text in its
// error message.
FaultRule bad_request_to(const std::string& kind, const std::string& text) {
    FaultRule rule = fault(kind, FaultAction::bad_request);
    rule.text = text;
    return rule;
}

// Short aliases that keep the table rows compact.
const uint32_t POLL = POLL_TIMEOUT_MS;
const uint32_t LOADS = FILE_LOAD_TIMEOUT_S;

// In the timeout rows, the server keeps answering LOADING and the load timeout is 0, so the first
// poll already exceeds it and the server sees two loads. connect_unanswered uses
// silent_poll_timeout_ms() because the server never replies. connection_string_unwritable fails
// while building the CONNECT text, so CONNECT is never sent.
std::vector<Refusal> refusals() {
    return {
        {"config_load_refused",
         [](Scenario& s) { refuse_load(s.configs.front().load, "REQUEST_FAILED", "no room for the model"); },
         plain_request, {}, POLL, LOADS,
         {ConnectionError::basecall_config_unavailable, "no room for the model"}, S::loading_config,
         {"LOAD_CONFIG"}},
        {"config_load_invalid_aligner_options",
         [](Scenario& s) { refuse_load(s.configs.front().load, "INVALID_ALIGNER_OPTIONS", "odd"); }, plain_request,
         {}, POLL, LOADS, {ConnectionError::basecall_config_unavailable, "odd"}, S::loading_config, {"LOAD_CONFIG"}},
        {"config_unknown", plain_scenario, [](ConnectionInfo& i) { i.config = "no_such_config"; }, {}, POLL, LOADS,
         {ConnectionError::basecall_config_unavailable, "Unknown basecall configuration: no_such_config"},
         S::loading_config, {"LOAD_CONFIG"}},
        {"config_load_unexpected_reply", plain_scenario, plain_request, {wrong_reply("LOAD_CONFIG", "NOT_READY")},
         POLL, LOADS,
         {ConnectionError::invalid_response,
          "Error. Load request 'LOAD_CONFIG' received an invalid reply type: NOT_READY"},
         S::loading_config, {"LOAD_CONFIG"}},
        {"config_load_timeout", [](Scenario& s) { s.configs.front().load.loading_replies = 1000; }, plain_request, {},
         POLL, 0,
         {ConnectionError::file_load_timeout,
          "Server did not process load request 'LOAD_CONFIG' for file dna_standin_fast within the 0s timeout. "
          "Try increasing server_file_load_timeout"},
         S::loading_config, {"LOAD_CONFIG", "LOAD_CONFIG"}},
        {"configs_unexpected_reply", plain_scenario, plain_request, {wrong_reply("GET_CONFIGS", "NOT_READY")}, POLL,
         LOADS,
         {ConnectionError::invalid_response, "Could not get details from server (invalid reply type). NOT_READY"},
         S::loading_config, {"LOAD_CONFIG", "GET_CONFIGS"}},
        {"index_load_refused",
         [](Scenario& s) { refuse_load(s.indices.front().load, "REQUEST_FAILED", "index unreadable"); },
         lambda_with_options, {}, POLL, LOADS, {ConnectionError::align_index_unavailable, "index unreadable"},
         S::loading_alignment_index, {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX"}},
        {"index_aligner_options_rejected", plain_scenario, [](ConnectionInfo& i) { with_index(i, LAMBDA, "-k 99"); },
         {}, POLL, LOADS, {ConnectionError::invalid_aligner_options, "Invalid aligner options: -k 99"},
         S::loading_alignment_index, {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX"}},
        {"index_load_timeout", [](Scenario& s) { s.indices.front().load.loading_replies = 1000; }, lambda_with_options,
         {}, POLL, 0,
         {ConnectionError::file_load_timeout,
          "Server did not process load request 'LOAD_INDEX' for file /standin/ref/lambda.mmi:>minimap_opt_string=-k 15"
          " within the 0s timeout. Try increasing server_file_load_timeout"},
         S::loading_alignment_index, {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX", "LOAD_INDEX"}},
        {"indices_unexpected_reply", plain_scenario, lambda_with_options, {wrong_reply("GET_INDICES", "NOT_READY")},
         POLL, LOADS,
         {ConnectionError::invalid_response,
          "Could not get alignment indices from server (invalid reply type). NOT_READY"},
         S::loading_alignment_index, {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX", "GET_INDICES"}},
        {"bed_load_refused", [](Scenario& s) { refuse_load(s.bed_files.front().load, "REQUEST_FAILED", "no bed"); },
         lambda_bed, {}, POLL, LOADS, {ConnectionError::bed_file_unavailable, "no bed"}, S::loading_bed_file,
         {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_BED"}},
        {"connect_invalid_config", plain_scenario, plain_request, {wrong_reply("CONNECT", "INVALID_CONFIG")}, POLL,
         LOADS,
         {ConnectionError::basecall_config_unavailable,
          refused(", the requested basecall config is not currently loaded ", FAST)},
         S::connecting, UP_TO_CONNECT},
        {"connect_invalid_barcode_kit", plain_scenario,
         [](ConnectionInfo& i) { set_request_option(i, &ConnectionInfo::barcode_kits, "barcode_kits", "NOPE-KIT"); },
         {}, POLL, LOADS,
         {ConnectionError::barcode_kit_unavailable, refused(" due to unsupported barcoding kit ", "NOPE-KIT")},
         S::connecting, UP_TO_CONNECT},
        {"connect_invalid_index", plain_scenario, index_and_bed, {wrong_reply("CONNECT", "INVALID_INDEX")}, POLL,
         LOADS,
         {ConnectionError::align_index_unavailable,
          refused(" due to unsupported alignment index|options combination ", LAMBDA + "|-k 15")},
         S::connecting, UP_TO_CONNECT_WITH_FILES},
        {"connect_invalid_bed", plain_scenario, index_and_bed, {wrong_reply("CONNECT", "INVALID_BED")}, POLL, LOADS,
         {ConnectionError::bed_file_unavailable,
          refused(", the requested bed file is not currently loaded ", LAMBDA_BED)},
         S::connecting, UP_TO_CONNECT_WITH_FILES},
        {"connect_index_no_seq", plain_scenario,
         [](ConnectionInfo& i) {
             // An index whose scenario entry lacks sequence, requested for full alignment. No bed
             // file is set, so LOAD_BED is skipped.
             with_index(i, NO_SEQ);
             set_request_option(i, &ConnectionInfo::align_type, "align_type", "full");
         },
         {}, POLL, LOADS,
         {ConnectionError::align_index_no_seq,
          refused(" due to full alignment not being supported by alignment index ", NO_SEQ)},
         S::connecting, {"LOAD_CONFIG", "GET_CONFIGS", "LOAD_INDEX", "GET_INDICES", "CONNECT"}},
        {"connect_other_refusal", plain_scenario, plain_request, {wrong_reply("CONNECT", "INVALID_ALIGNER_OPTIONS")},
         POLL, LOADS, {ConnectionError::invalid_response, "Could not register on server (invalid response)."},
         S::connecting, UP_TO_CONNECT},
        {"connected_unparsable", plain_scenario, plain_request,
         {wrong_reply("CONNECT", "CONNECTED", "no key-value items here")}, POLL, LOADS,
         {ConnectionError::bad_reply, "Could not parse CONNECTED message data"}, S::connecting, UP_TO_CONNECT},
        {"connected_without_id", plain_scenario, plain_request,
         {wrong_reply("CONNECT", "CONNECTED", ">client_uid=>server_version=1>minimap_version=2")}, POLL, LOADS,
         {ConnectionError::bad_reply, "Could not parse CONNECTED message data"}, S::connecting, UP_TO_CONNECT},
        {"connected_without_text", plain_scenario, plain_request, {wrong_reply("CONNECT", "CONNECTED")}, POLL, LOADS,
         {ConnectionError::bad_reply, "Could not parse CONNECTED message data"}, S::connecting, UP_TO_CONNECT},
        {"connect_bad_request", plain_scenario, plain_request, {bad_request_to("CONNECT", "what is this?")}, POLL,
         LOADS, {ConnectionError::bad_request, "Bad request message: CONNECT. what is this?"}, S::connecting,
         UP_TO_CONNECT},
        {"connect_unanswered", plain_scenario, plain_request, {fault("CONNECT", FaultAction::no_reply)},
         silent_poll_timeout_ms(), LOADS, {ConnectionError::timed_out, "Timeout waiting for reply to request: CONNECT"},
         S::connecting, UP_TO_CONNECT},
        {"connection_string_unwritable", plain_scenario, [](ConnectionInfo& i) { i.client_name = "a>b"; }, {}, POLL,
         LOADS,
         {ConnectionError::failed,
          "Cannot build connection string: the value of 'client_name' contains '>', which the key-value text "
          "cannot carry."},
         S::connecting, {"LOAD_CONFIG", "GET_CONFIGS"}},
    };
}

// gtest prints a failing row by its name.
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

// Inherits the fixture, so each row gets the same logged state, server and protocol setup.
class ProtocolRefusal : public ProtocolAgainstStandin, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProtocolRefusal, EndsTheConnectWithItsErrorStateAtItsStep) {
    const Refusal& row = GetParam();
    Scenario scenario = Scenario::standard();
    row.scenario(scenario);
    start(scenario, row.poll_timeout_ms);
    // Faults go to the running server, so they are added after start().
    for (const FaultRule& rule : row.faults) {
        standin->server().add_fault(rule);
    }
    ConnectionInfo info = connection_request(FAST);
    row.request(info);

    // A null adapter is how a failed connect is reported.
    EXPECT_EQ(connect(info, row.file_load_timeout_s), nullptr);
    EXPECT_EQ(protocol.error_state(), row.expected);
    EXPECT_EQ(request_kinds(), row.requests);
    EXPECT_EQ(state.get_status(), row.stopped_at) << "moving to error is the engine's business";
    // The failure is kept only in protocol.error_state(). The machine's own error state stays
    // empty.
    EXPECT_EQ(state.get_error_state(), ErrorState{});
}

// Each case is named after its row's name, which must therefore be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Table, ProtocolRefusal, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(ProtocolAgainstStandin, PriorityTravelsAsTheConnectValueWithZeroAndTwoSwapped) {
    start();
    // Pairs of priority and expected CONNECT value: 0 and 2 swap, 1, 3 and 5 pass unchanged, and
    // -1 yields 3.
    const std::vector<std::pair<int32_t, uint32_t>> table = {{0, 2}, {1, 1}, {2, 0}, {3, 3}, {5, 5}, {-1, 3}};
    for (const auto& [priority, value] : table) {
        ConnectionInfo info = connection_request(FAST);
        info.priority = priority;
        ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
        // Connects repeat on one server, so back() picks the CONNECT of this loop pass.
        EXPECT_EQ(standin->requests().entries_of("CONNECT").back().value, value) << "priority " << priority;
    }
}

// Collects, in capture order, the Message of each captured log record whose Channel equals
// `channel`.
std::vector<std::string> messages_of_channel(const tavik::test::ScopedRecordCapture& capture,
                                             const std::string& channel) {
    std::vector<std::string> messages;
    for (const auto& record : capture.records()) {
        if (boost::log::extract<std::string>("Channel", record).get() == channel) {
            messages.push_back(boost::log::extract<std::string>("Message", record).get());
        }
    }
    return messages;
}

TEST_F(ProtocolAgainstStandin, DisconnectQuotesTheConnectionIdAndChangesNothing) {
    start();
    ASSERT_NE(connect(connection_request(FAST)), nullptr) << to_string(protocol.error_state());
    // Capture starts after the connect, so only records from the disconnect are examined.
    tavik::test::ScopedRecordCapture capture;
    protocol.disconnect_from_server();
    const auto disconnects = standin->requests().entries_of("DISCONNECT");
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].connection_id, protocol.get_connected_info().client_uid);
    EXPECT_EQ(disconnects[0].reply, "DISCONNECTED");
    EXPECT_TRUE(messages_of_channel(capture, "warning").empty());
    // disconnect_from_server changes neither the status nor the error state; the machine stays
    // connected.
    EXPECT_EQ(state.get_status(), S::connected);
    EXPECT_EQ(protocol.error_state(), ErrorState{});
}

TEST_F(ProtocolAgainstStandin, DisconnectOfAClientTheServerForgotIsOnlyAWarning) {
    start();
    ASSERT_NE(connect(connection_request(FAST)), nullptr) << to_string(protocol.error_state());
    // The server no longer knows the client id, so it answers DISCONNECT with
    // CLIENT_NOT_RECOGNISED.
    standin->server().forget_clients();
    tavik::test::ScopedRecordCapture capture;
    protocol.disconnect_from_server();
    EXPECT_EQ(standin->requests().entries_of("DISCONNECT").at(0).reply, "CLIENT_NOT_RECOGNISED");
    // That reply produces exactly one warning, which quotes a timed_out error state, and no error
    // record.
    EXPECT_EQ(messages_of_channel(capture, "warning"),
              (std::vector<std::string>{"Error disconnecting from server: [timed_out] Received CLIENT_NOT_RECOGNISED "
                                        "from server. Treating as a server restart."}));
    EXPECT_TRUE(messages_of_channel(capture, "error").empty());
    EXPECT_EQ(state.get_status(), S::connected);
    EXPECT_EQ(protocol.error_state(), ErrorState{});
}

TEST_F(ProtocolAgainstStandin, AfterATimeOutTheNextAttemptWorksOnANewSocket) {
    // The silent poll timeout lets the unanswered LOAD_CONFIG time out. The attempt stops at
    // loading_config.
    start(Scenario::standard(), silent_poll_timeout_ms());
    standin->server().add_fault(fault("LOAD_CONFIG", FaultAction::no_reply));
    const ConnectionInfo info = connection_request(FAST);
    ASSERT_EQ(connect(info), nullptr);
    EXPECT_EQ(protocol.error_state(),
              (ErrorState{ConnectionError::timed_out, "Timeout waiting for reply to request: LOAD_CONFIG"}));
    EXPECT_EQ(state.get_status(), S::loading_config);

    // The old socket still waits for the dropped reply and would refuse to send; only a fresh
    // one can carry the next attempt. (A generous poll from now on, as nothing is withheld.)
    protocol.set_connection_params(standin->address(), POLL_TIMEOUT_MS);
    // The second attempt sends its own LOAD_CONFIG, which the server answers this time.
    ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
    EXPECT_EQ(protocol.error_state(), ErrorState{});
    EXPECT_EQ(request_kinds(), (std::vector<std::string>{"LOAD_CONFIG", "LOAD_CONFIG", "GET_CONFIGS", "CONNECT"}));
    // Eight statuses: preparing_connection and loading_config from the failed attempt, then the
    // six of the successful connect.
    EXPECT_EQ(statuses(8), (std::vector<S>{S::preparing_connection, S::loading_config, S::preparing_connection,
                                           S::loading_config, S::loading_alignment_index, S::loading_bed_file,
                                           S::connecting, S::connected}));
}

TEST_F(ProtocolAgainstStandin, ReconnectAfterAServerRestartRegistersAgainWithANewId) {
    start();
    const ConnectionInfo info = connection_request(FAST);
    ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
    const std::string first_id = protocol.get_connected_info().client_uid;
    standin->server().restart();
    // Connecting again from connected is allowed, since connected may move to
    // preparing_connection. The restarted server then hands out a new client id.
    ASSERT_NE(connect(info), nullptr) << to_string(protocol.error_state());
    EXPECT_NE(protocol.get_connected_info().client_uid, first_id);
    EXPECT_EQ(standin->requests().count("LOAD_CONFIG"), 2u) << "the restarted server loads the config again";
}

// A protocol that has never connected reports a scale of 1, a stride and label length of 1, an
// empty client id and header, and no error.
TEST(ConnectionProtocol, BeforeAnyConnectItHoldsTheDefaults) {
    ClientConnectionState state;
    ConnectionProtocol protocol(state);
    const interfaces::ConfigDetails details = protocol.get_config_details();
    EXPECT_FLOAT_EQ(details.qscore_scale, 1.0f);
    EXPECT_EQ(details.model_stride, 1u);
    EXPECT_EQ(details.label_length, 1u);
    EXPECT_EQ(protocol.get_connected_info().client_uid, "");
    EXPECT_EQ(protocol.get_alignment_file_header(), "");
    EXPECT_EQ(protocol.error_state(), ErrorState{});
}

}  // namespace
}  // namespace basecall_service
