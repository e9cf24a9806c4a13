// The exported client against the stand-in server: connection and what it reports, reads there
// and back (recomputed from the reads themselves), grouping by read tag, finishing, the
// state-change handler, refusals while connected or in error, and the state report.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/state/json_formatter.h"
#include "common/state/state_logging.h"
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

using client_test::STRIDE;
// This is the wait given to pass_read and pass_reads; the tests expect their reads to be accepted
// well within it.
constexpr std::uint32_t PASS_WAIT_MS = 10000;

// EXPECT rather than ASSERT is used on set_params, because gtest's ASSERT macros can only be used
// in functions returning void.
std::unique_ptr<TavikClient> make_client(const Standin& standin, const std::string& config = CONFIG,
                                         Metadata params = client_test::test_params()) {
    auto client = std::make_unique<TavikClient>(standin.address(), config, "", false);
    EXPECT_EQ(client->set_params(params), Result::success);
    return client;
}

// at() throws when the report has no "TavikClient" member, which fails the calling test instead of
// giving a null.
nlohmann::json client_state(const TavikClient& client) {
    return nlohmann::json::parse(client.get_internal_state()).at("TavikClient");
}

// Before connect, every call that needs a server returns no_connection and leaves its
// out-arguments alone. no_more_data and get_completed_reads quietly do nothing. The address is
// never contacted, because connect is not called.
TEST(TavikClient, NewClientHasNoConnection) {
    TavikClient client("127.0.0.1:1", CONFIG, "", false);
    EXPECT_EQ(client.get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client.num_completed_reads(), 0u);
    EXPECT_EQ(client.get_error_message(), "");
    EXPECT_EQ(client.finish(1), Result::no_connection);
    EXPECT_EQ(client.disconnect(), Result::no_connection);
    std::string header = "kept";
    EXPECT_EQ(client.get_alignment_sam_header(header), Result::no_connection);
    EXPECT_EQ(header, "kept");
    tavik::ConnectedServerInfo info;
    EXPECT_EQ(client.get_connected_server_info(info), Result::no_connection);
    Metadata config;
    EXPECT_EQ(client.get_basecalling_config(config), Result::no_connection);
    EXPECT_TRUE(config.empty());
    client.no_more_data();
    std::vector<std::vector<Read>> out;
    client.get_completed_reads(out);
    EXPECT_TRUE(out.empty());

    Read read = client_test::make_read(1, 1000);
    // A refused read is not moved out: its tag can still be read, and a refused batch keeps both
    // reads in order.
    EXPECT_EQ(client.pass_read(read, 0), PassReadResult::not_accepting_reads);
    EXPECT_EQ(read.get_read_tag(), 1u);
    std::vector<Read> reads;
    reads.push_back(client_test::make_read(2, 1000));
    reads.push_back(client_test::make_read(3, 1000));
    EXPECT_EQ(client.pass_reads(reads, 0), PassReadResult::not_accepting_reads);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].get_read_tag(), 2u);
    EXPECT_EQ(reads[1].get_read_tag(), 3u);
}

// The report shows the defaults of a new client, including priority 1 (medium in the priority
// table), a 15000 ms connection timeout and a 2000 ms query timeout. While unconnected, "client"
// reads "null".
TEST(TavikClient, StateReportShowsTheParameterDefaults) {
    TavikClient client("127.0.0.1:1", CONFIG, "", false);
    const nlohmann::json state = client_state(client);
    EXPECT_EQ(state.at("status"), "disconnected");
    EXPECT_EQ(state.at("priority"), 1);
    EXPECT_EQ(state.at("m_connection_timeout_ms"), 15000);
    EXPECT_EQ(state.at("m_address"), "127.0.0.1:1");
    EXPECT_EQ(state.at("m_config_name"), CONFIG);
    EXPECT_EQ(state.at("m_timeout"), 2000);
    EXPECT_EQ(state.at("m_server_file_load_timeout"), 180);
    EXPECT_EQ(state.at("m_block_size"), 256000);
    EXPECT_EQ(state.at("m_max_reads_queued"), 20);
    EXPECT_EQ(state.at("m_disable_events"), true);
    EXPECT_EQ(state.at("m_enable_state_data"), false);
    EXPECT_EQ(state.at("m_pair_by_channel"), false);
    EXPECT_EQ(state.at("client"), "null");

    // A value of another type than the table's is ignored.
    Metadata params;
    params.insert("query_timeout", std::int32_t{5});
    params.insert("max_message_size", std::uint64_t{4000});
    ASSERT_EQ(client.set_params(params), Result::success);
    // query_timeout given as int32 is ignored, leaving 2000, while max_message_size given as
    // uint64 is taken and shows up as m_block_size 4000.
    EXPECT_EQ(client_state(client).at("m_timeout"), 2000);
    EXPECT_EQ(client_state(client).at("m_block_size"), 4000);
}

// The registry holds a single TavikClient entry. Constructing a second client takes it over, and
// destroying that client removes it although the first still exists; destroying the first
// afterwards leaves nothing behind.
TEST(TavikClient, DestroyedClientLeavesTheStateRegistry) {
    namespace state = common::diagnostics::state;
    const auto registered = [] {
        const auto json = nlohmann::json::parse(state::context::request_state(state::JsonFormatter()));
        return json.contains("TavikClient");
    };
    auto first = std::make_unique<TavikClient>("127.0.0.1:1", CONFIG, "", false);
    EXPECT_TRUE(registered());
    {
        TavikClient second("127.0.0.1:2", CONFIG, "", false);
        EXPECT_EQ(client_state(second).at("m_address"), "127.0.0.1:2");
    }
    EXPECT_FALSE(registered()) << "the second client replaced the first and is gone";
    first.reset();
    EXPECT_FALSE(registered());
}

// record_callback captures nothing, so what it records lives in these globals. The mutex guards
// the thread name it writes from the client's thread.
std::atomic<int> g_callback_calls{0};
std::mutex g_callback_mutex;
std::string g_callback_thread;

// This records the name of the thread the callback runs on. Linux limits thread names to 16 bytes,
// terminator included.
void record_callback() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(g_callback_mutex);
    g_callback_thread = name;
    ++g_callback_calls;
}

TEST(TavikClient, ConnectReportsTheServerAndItsConfiguration) {
    Standin standin;
    Metadata params = client_test::test_params();
    params.insert("align_ref", std::string("/standin/ref/lambda.mmi"));
    auto client = make_client(standin, CONFIG, params);
    ASSERT_EQ(client->set_callback_function(&record_callback), Result::success);
    // The counter is reset after the callback is set, so the count covers only what connect
    // triggers: one call, on "client_worker".
    g_callback_calls = 0;

    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    EXPECT_EQ(client->get_status(), ConnectionStatus::connected);
    EXPECT_EQ(client->get_error_message(), "");
    {
        std::lock_guard<std::mutex> lock(g_callback_mutex);
        EXPECT_EQ(g_callback_calls, 1);
        EXPECT_EQ(g_callback_thread, "client_worker");
    }

    Metadata config;
    config.insert("kept", std::string("by the caller"));
    config.insert("model_stride", std::uint32_t{99});  // replaced, with the table's type
    // get_basecalling_config merges into the caller's Metadata. The unrelated "kept" stays, and
    // the thirteen server keys are added or replaced, giving fourteen in total.
    ASSERT_EQ(client->get_basecalling_config(config), Result::success);
    const auto* scenario = standin.server().protocol().scenario().find_config(CONFIG);
    ASSERT_NE(scenario, nullptr);
    const std::vector<std::string> keys{"kept", "model_stride", "qscore_offset", "qscore_scale", "temp_weight",
                                        "temp_bias", "label_length", "config_name", "model_type",
                                        "model_version_id", "beam_cut", "beam_width", "int8_mode", "duplex"};
    EXPECT_EQ(config.size(), keys.size());
    for (const auto& key : keys) {
        EXPECT_TRUE(config.exists(key)) << key;
    }
    // Each value is extracted with the type the table gives it, so model_stride must now be
    // unsigned long rather than the std::uint32_t inserted above.
    float* qscore_offset = nullptr;
    ASSERT_TRUE(config.extract("qscore_offset", qscore_offset));
    EXPECT_EQ(*qscore_offset, scenario->qscore_offset);
    unsigned long* stride = nullptr;
    ASSERT_TRUE(config.extract("model_stride", stride));
    EXPECT_EQ(*stride, scenario->model_stride);
    unsigned long* label_length = nullptr;
    ASSERT_TRUE(config.extract("label_length", label_length));
    EXPECT_EQ(*label_length, scenario->label_length);
    EXPECT_EQ(config.get_as_string("config_name"), CONFIG);
    EXPECT_EQ(config.get_as_string("model_type"), scenario->model_type);
    EXPECT_EQ(config.get_as_string("model_version_id"), scenario->model_version_id);
    unsigned long* beam_width = nullptr;
    ASSERT_TRUE(config.extract("beam_width", beam_width));
    EXPECT_EQ(*beam_width, 40u);
    bool* duplex = nullptr;
    ASSERT_TRUE(config.extract("duplex", duplex));
    EXPECT_FALSE(*duplex);
    EXPECT_EQ(config.get_as_string("kept"), "by the caller");

    tavik::ConnectedServerInfo info;
    ASSERT_EQ(client->get_connected_server_info(info), Result::success);
    EXPECT_FALSE(info.client_uid.empty());
    EXPECT_EQ(info.server_version, standin.server().protocol().scenario().server_version);
    EXPECT_EQ(info.minimap_version, standin.server().protocol().scenario().minimap_version);

    std::string header;
    // The header is the one of the index named by align_ref in the params passed before connect.
    ASSERT_EQ(client->get_alignment_sam_header(header), Result::success);
    EXPECT_EQ(header, standin.server().protocol().scenario().find_index("/standin/ref/lambda.mmi")->sam_header());

    const nlohmann::json state = client_state(*client);
    EXPECT_EQ(state.at("status"), "connected");
    EXPECT_EQ(state.at("BasecallClient").at("m_client_connection_state"), "connected");

    // A second connect reports already_connected. After one disconnect, a second disconnect finds
    // no connection.
    EXPECT_EQ(client->connect(), Result::already_connected);
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->disconnect(), Result::no_connection);
    // Getters keep answering from the ended connection.
    EXPECT_EQ(client->get_connected_server_info(info), Result::success);
}

// Setters refuse while connected and while in error, and act again once disconnected.
struct RefusalCase {
    // The name becomes the suffix of the instantiated test name.
    const char* name;
    std::string config;
    Result connect_result;
    ConnectionStatus status;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Whether connect succeeded or ended in error, every setter answers already_connected. In error,
// connect and finish return failed, and the error message starts with the Result name in brackets.
// Disconnect from either state clears the message and returns to disconnected, after which the
// setters work again.
TEST_P(Refusals, SettersAnswerAlreadyConnectedUntilDisconnect) {
    const RefusalCase& c = GetParam();
    Standin standin;
    auto client = make_client(standin, c.config);
    ASSERT_EQ(client->connect(), c.connect_result) << client->get_error_message();
    ASSERT_EQ(client->get_status(), c.status);
    if (c.status == ConnectionStatus::error) {
        EXPECT_EQ(client->get_error_message().rfind("[basecall_config_unavailable] ", 0), 0u)
                << client->get_error_message();
        EXPECT_EQ(client->connect(), Result::failed);
        EXPECT_EQ(client->finish(1), Result::failed);
    }
    EXPECT_EQ(client->set_params(Metadata()), Result::already_connected);
    EXPECT_EQ(client->set_priority(Read::HIGH_PRIORITY), Result::already_connected);
    EXPECT_EQ(client->set_callback_function(&record_callback), Result::already_connected);
    EXPECT_EQ(client->set_state_change_handler([](ConnectionStatus, ConnectionStatus, std::string) {}),
              Result::already_connected);
    // The refused HIGH_PRIORITY is not stored: the report still shows 1, and only after disconnect
    // does it become 0.
    EXPECT_EQ(client_state(*client).at("priority"), 1) << "a refused priority is not kept";

    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    EXPECT_EQ(client->get_error_message(), "");
    EXPECT_EQ(client->set_params(Metadata()), Result::success);
    EXPECT_EQ(client->set_priority(Read::HIGH_PRIORITY), Result::success);
    EXPECT_EQ(client_state(*client).at("priority"), 0);
}

INSTANTIATE_TEST_SUITE_P(
        Statuses, Refusals,
        ::testing::Values(RefusalCase{"connected", CONFIG, Result::success, ConnectionStatus::connected},
                          RefusalCase{"in_error", "no_such_config", Result::basecall_config_unavailable,
                                      ConnectionStatus::error}),
        [](const auto& info) { return std::string(info.param.name); });

// The server keeps answering that it is still loading for far longer than the one-unit file load
// timeout. connect therefore gives file_load_timeout and leaves the client in error, with the same
// refusals and the same recovery by disconnect as a failed config.
TEST(TavikClient, FileLoadTimeOutIsItsResult) {
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.configs.front().load.loading_replies = 1000000;
    Standin standin(scenario);
    Metadata params = client_test::test_params();
    params.insert("server_file_load_timeout", std::uint32_t{1});
    auto client = make_client(standin, CONFIG, params);
    EXPECT_EQ(client->connect(), Result::file_load_timeout);
    EXPECT_EQ(client->get_status(), ConnectionStatus::error);
    EXPECT_EQ(client->set_params(Metadata()), Result::already_connected);
    EXPECT_EQ(client->disconnect(), Result::success);
    EXPECT_EQ(client->set_params(Metadata()), Result::success);
}

// The client's priority overrides the read's own: HIGH_PRIORITY on the read still comes back as
// LOW_PRIORITY. The caller's strand_id is replaced by the read id, duration equals the sample
// count, and the sequence is recomputed from id and signal.
TEST(TavikClient, ReadRoundTripStampsTheReadAndReturnsItsCall) {
    Standin standin;
    auto client = make_client(standin);
    ASSERT_EQ(client->set_priority(Read::LOW_PRIORITY), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    constexpr std::uint64_t SAMPLES = 4000;
    Read read = client_test::make_read(42, SAMPLES);
    read.get_metadata().insert("strand_id", std::string("set by the caller"));
    read.set_priority(Read::HIGH_PRIORITY);
    ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);

    std::vector<Read> batch;
    for (std::uint64_t tag : {43, 44}) {
        // Tags 43 and 44 get 4043 and 4044 samples, so each read's duration and call differ.
        batch.push_back(client_test::make_read(tag, SAMPLES + tag));
    }
    ASSERT_EQ(client->pass_reads(batch, PASS_WAIT_MS), PassReadResult::success);
    // On success pass_reads takes every read, leaving the caller's vector empty.
    EXPECT_TRUE(batch.empty());

    // This collects until three reads have come back. Without read splitting, each returned group
    // must hold exactly one read.
    const auto calls = client_test::collect(*client, 3);
    std::map<std::uint64_t, const Read*> returned;
    for (const auto& groups : calls) {
        for (const auto& group : groups) {
            ASSERT_EQ(group.size(), 1u);
            returned[group.front().get_read_tag()] = &group.front();
        }
    }
    ASSERT_EQ(returned.size(), 3u);
    for (const auto& [tag, called] : returned) {
        SCOPED_TRACE("read tag " + std::to_string(tag));
        const std::uint64_t samples = tag == 42 ? SAMPLES : SAMPLES + tag;
        const std::string read_id = client_test::read_id_of(tag);
        EXPECT_EQ(client_test::value_of<std::string>(*called, "strand_id"), read_id);
        EXPECT_EQ(client_test::value_of<unsigned long>(*called, "duration"), samples);
        EXPECT_EQ(client_test::value_of<unsigned long>(*called, "model_stride"), STRIDE);
        EXPECT_EQ(called->get_priority(), Read::LOW_PRIORITY);
        const auto call = client_test::expected_call(read_id, client_test::signal_of(tag, samples), STRIDE);
        EXPECT_EQ(client_test::sequence_of(*called), call.sequence);
    }
    // finish after every read is back gives success and ends the connection, after which reads are
    // refused.
    EXPECT_EQ(client->finish(60), Result::success);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
    Read late = client_test::make_read(45, SAMPLES);
    EXPECT_EQ(client->pass_read(late, 0), PassReadResult::not_accepting_reads);
}

// With splitting on, each read returns as three reads sharing its tag: the whole read at sub_tag
// 0, called on its full signal, plus its parts. Within one get_completed_reads result, a tag forms
// at most one group.
TEST(TavikClient, ReturnedReadsAreGroupedByTagWithTheirSubReads) {
    Standin standin;
    Metadata params = client_test::test_params();
    params.insert("do_read_splitting", true);
    auto client = make_client(standin, CONFIG, params);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    constexpr std::uint64_t SAMPLES = 3000;
    const std::vector<std::uint64_t> tags{7, 9, 11};
    for (const auto tag : tags) {
        // One at a time: the stand-in splits reads sent as blocks, not those of a batch.
        Read read = client_test::make_read(tag, SAMPLES);
        ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    }

    // 3 tags × 3 reads each = 9 reads to collect.
    const auto calls = client_test::collect(*client, 9);
    std::map<std::uint64_t, std::vector<const Read*>> by_tag;
    for (const auto& groups : calls) {
        std::set<std::uint64_t> tags_of_call;
        for (const auto& group : groups) {
            ASSERT_FALSE(group.empty());
            const std::uint64_t tag = group.front().get_read_tag();
            EXPECT_TRUE(tags_of_call.insert(tag).second) << "tag " << tag << " in two groups of one call";
            for (const Read& read : group) {
                EXPECT_EQ(read.get_read_tag(), tag);
                by_tag[tag].push_back(&read);
            }
        }
    }
    ASSERT_EQ(by_tag.size(), tags.size());
    for (const auto tag : tags) {
        SCOPED_TRACE("read tag " + std::to_string(tag));
        const auto& group = by_tag[tag];
        ASSERT_EQ(group.size(), 3u);
        std::map<std::uint64_t, const Read*> by_sub_tag;
        for (const Read* read : group) {
            by_sub_tag[read->get_sub_tag()] = read;
        }
        ASSERT_EQ(by_sub_tag.size(), 3u);
        const std::string read_id = client_test::read_id_of(tag);
        // Sub-tag 0 carries the call of the whole signal under the original read id; each part
        // carries its own strand id and the call of its own slice.
        EXPECT_EQ(client_test::sequence_of(*by_sub_tag.at(0)),
                  client_test::expected_call(read_id, client_test::signal_of(tag, SAMPLES), STRIDE).sequence);
        for (const auto& part : client_test::expected_parts(tag, SAMPLES, STRIDE)) {
            const Read* sub_read = by_sub_tag.at(part.identity.sub_tag);
            EXPECT_EQ(client_test::value_of<std::string>(*sub_read, "strand_id"), part.identity.strand_id);
            EXPECT_EQ(client_test::sequence_of(*sub_read),
                      client_test::expected_call(part.identity.strand_id, part.signal, STRIDE).sequence);
        }
    }
    EXPECT_EQ(client->disconnect(), Result::success);
}

// The call is delayed far beyond the one-second finish. finish gives not_ready, yet the status is
// disconnected, so finish ends the connection even when reads are still outstanding.
TEST(TavikClient, FinishTimeOutGivesNotReady) {
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.call_delay_ms = 3600 * 1000;  // the read never comes back within the test
    Standin standin(scenario);
    auto client = make_client(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    Read read = client_test::make_read(5, 2000);
    ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    EXPECT_EQ(client->finish(1), Result::not_ready);
    EXPECT_EQ(client->get_status(), ConnectionStatus::disconnected);
}

// A connection that ends in error is never finished with success, not even when every read came
// back first: here the server answers the end-of-data message with a reply that cannot be read.
class UnreadableEndOfDataReply : public ::testing::TestWithParam<standin_server::FaultAction> {};

TEST_P(UnreadableEndOfDataReply, FinishFails) {
    Standin standin;
    standin_server::FaultRule rule;
    rule.kind = "NO_MORE_DATA";
    rule.action = GetParam();
    // The rule sets no count, so whether later NO_MORE_DATA replies are also spoiled is not relied
    // on; exactly one such request is sent.
    standin.server().add_fault(rule);
    auto client = make_client(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    // Announced before the read goes, so that the end of data is sent after the read came back.
    client->no_more_data();
    constexpr std::uint64_t TAG = 3;
    constexpr std::uint64_t SAMPLES = 2000;
    Read read = client_test::make_read(TAG, SAMPLES);
    ASSERT_EQ(client->pass_read(read, PASS_WAIT_MS), PassReadResult::success);
    // The read itself comes back with the right call before the end-of-data exchange fails.
    const auto calls = client_test::collect(*client, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(client_test::sequence_of(calls.front().front().front()),
              client_test::expected_call(client_test::read_id_of(TAG), client_test::signal_of(TAG, SAMPLES), STRIDE)
                      .sequence);

    // finish reports failed and leaves the client in error. The message starts with "[bad_reply]",
    // naming the request, and NO_MORE_DATA was sent once, not again after the bad reply.
    EXPECT_EQ(client->finish(60), Result::failed);
    EXPECT_EQ(client->get_status(), ConnectionStatus::error);
    EXPECT_EQ(client->get_error_message().rfind(
                      "[bad_reply] Could not interpret message from server for request: NO_MORE_DATA", 0),
              0u)
            << client->get_error_message();
    EXPECT_EQ(standin.server().requests().count("NO_MORE_DATA"), 1u);
}

// Both actions leave the end-of-data reply unreadable: one cuts the frame short, the other sends
// it in several parts.
INSTANTIATE_TEST_SUITE_P(Faults, UnreadableEndOfDataReply,
                         ::testing::Values(standin_server::FaultAction::truncate,
                                           standin_server::FaultAction::multipart),
                         [](const auto& info) {
                             return info.param == standin_server::FaultAction::truncate ? "truncated" : "multipart";
                         });

TEST(TavikClient, BadReadsStayWithTheCaller) {
    Standin standin;
    auto client = make_client(standin);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();

    // One incomplete read among complete ones: nothing is taken, the vector stays whole.
    std::vector<Read> reads;
    for (std::uint64_t tag : {1, 2, 3}) {
        reads.push_back(client_test::make_read(tag, 1000));
    }
    // Without daq_offset the middle read fails validation. pass_reads checks the whole batch
    // before taking any read, so all three stay with the caller, untouched.
    reads[1].get_metadata().remove("daq_offset");
    EXPECT_EQ(client->pass_reads(reads, PASS_WAIT_MS), PassReadResult::bad_read);
    ASSERT_EQ(reads.size(), 3u);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].get_read_tag(), i + 1);
        EXPECT_EQ(reads[i].get_metadata().get_as_string("read_id"), client_test::read_id_of(i + 1));
        EXPECT_EQ(reads[i].get_datasets().count(dataset::raw_data), 1u);
    }
    std::string message;
    // validate_read gives the same message format as validate_read_holder, for the read that was
    // refused.
    EXPECT_FALSE(client->validate_read(reads[1], message));
    EXPECT_EQ(message, "Missing data in ReadHolder object: daq_offset field not found.");

    // Tags the engine cannot track: too wide for the wire, or given twice.
    Read wide = client_test::make_read(std::uint64_t{1} << 32, 1000);
    // A tag of 2^32 is refused before anything is taken, so the read keeps its tag and its
    // dataset.
    EXPECT_EQ(client->pass_read(wide, PASS_WAIT_MS), PassReadResult::bad_read);
    EXPECT_EQ(wide.get_read_tag(), std::uint64_t{1} << 32);
    EXPECT_EQ(wide.get_datasets().count(dataset::raw_data), 1u);
    std::vector<Read> twice;
    twice.push_back(client_test::make_read(8, 1000));
    twice.push_back(client_test::make_read(8, 1000));
    // The same tag twice within one batch refuses the whole batch.
    EXPECT_EQ(client->pass_reads(twice, PASS_WAIT_MS), PassReadResult::bad_read);
    ASSERT_EQ(twice.size(), 2u);

    // A read id that is not a text throws; the reads stay with the caller.
    std::vector<Read> odd;
    odd.push_back(client_test::make_read(20, 1000));
    odd.push_back(client_test::make_read(21, 1000));
    odd[1].get_metadata().insert("read_id", std::uint32_t{21});
    // A read_id stored as an integer makes pass_reads throw out_of_range instead of returning
    // bad_read. Even so, both reads stay in the vector.
    EXPECT_THROW(client->pass_reads(odd, PASS_WAIT_MS), std::out_of_range);
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0].get_read_tag(), 20u);
    EXPECT_EQ(odd[1].get_read_tag(), 21u);

    // None of them reached the server: only the good reads passed now come back.
    std::vector<Read> good;
    good.push_back(client_test::make_read(1, 1000));
    // Tag 1 was refused earlier and is accepted now, so refused reads leave nothing behind.
    ASSERT_EQ(client->pass_reads(good, PASS_WAIT_MS), PassReadResult::success);
    EXPECT_EQ(client->finish(60), Result::success);
    std::vector<std::vector<Read>> out;
    // Completed reads can still be collected after finish has ended the connection; only the read
    // passed just now is there.
    client->get_completed_reads(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().front().get_read_tag(), 1u);
}

TEST(TavikClient, StateHandlerSeesEveryChangeInOrder) {
    using Change = client_test::StateChange;
    struct Log {
        std::mutex mutex;
        std::vector<Change> changes;
        std::size_t size() {
            std::lock_guard<std::mutex> lock(mutex);
            return changes.size();
        }
        static TavikClient::StateChangeHandler recorder(const std::shared_ptr<Log>& log) {
            return [log](ConnectionStatus previous, ConnectionStatus status, std::string text) {
                std::lock_guard<std::mutex> lock(log->mutex);
                log->changes.emplace_back(previous, status, std::move(text));
            };
        }
    };
    // The handler holds the shared_ptr, so the log outlives any call made from the client's
    // thread. The test therefore waits for the entries instead of reading them at once.
    const auto log = std::make_shared<Log>();
    Standin standin;
    auto client = make_client(standin);
    ASSERT_EQ(client->set_state_change_handler(Log::recorder(log)), Result::success);
    ASSERT_EQ(client->connect(), Result::success) << client->get_error_message();
    ASSERT_EQ(client->disconnect(), Result::success);
    const std::vector<Change> expected = client_test::connect_and_disconnect_changes();
    tavik::test::wait_for(tavik::test::generous_wait(), [&] { return log->size() >= expected.size(); },
                          "every state change of the connection");
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        EXPECT_EQ(log->changes, expected);
    }

    // A handler set after disconnect serves the next connection only; a failing connection
    // reports its error text.
    const auto second = std::make_shared<Log>();
    ASSERT_EQ(client->set_state_change_handler(Log::recorder(second)), Result::success);
    // Setting the second handler stops the first log: it keeps exactly the changes of the first
    // connection.
    EXPECT_EQ(log->size(), expected.size());
    ASSERT_EQ(client->set_params([] {
        Metadata params;
        params.insert("align_ref", std::string("/no/such/index.mmi"));
        return params;
    }()), Result::success);
    // An align_ref naming a missing index makes connect give align_index_unavailable. The change
    // into error reaches the second handler with that name in brackets at the start of its text.
    EXPECT_EQ(client->connect(), Result::align_index_unavailable);
    tavik::test::wait_for(tavik::test::generous_wait(), [&] {
        std::lock_guard<std::mutex> lock(second->mutex);
        return !second->changes.empty() && std::get<1>(second->changes.back()) == ConnectionStatus::error;
    }, "the change into error");
    // Destroying the client first means no further change can arrive while the last entry is
    // inspected under the lock.
    client.reset();
    std::lock_guard<std::mutex> lock(second->mutex);
    EXPECT_EQ(std::get<2>(second->changes.back()).rfind("[align_index_unavailable] ", 0), 0u);
    EXPECT_EQ(log->size(), expected.size());
}

}  // namespace
