// The connection sequence against the stand-in server, driven by the
// transport's request broker as the client drives it.
#include <gtest/gtest.h>

#include "standin_test_support.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// Starts from the standard scenario and makes its first configuration and first index reply
// LOADING a given number of times before SUCCESS. The sequence test below counts on these first
// entries being the config and index it loads.
Scenario scenario_with_loading(uint32_t config_loads, uint32_t index_loads) {
    Scenario scenario = Scenario::standard();
    scenario.configs.front().load.loading_replies = config_loads;
    scenario.indices.front().load.loading_replies = index_loads;
    return scenario;
}

// With two config LOADING replies and one index LOADING reply, the client polls LOAD_CONFIG three
// times and LOAD_INDEX twice before SUCCESS. It then reads the listings, registers, and inspects
// the request log.
TEST(ConnectionSequence, LoadsPollThroughLoadingThenRegister) {
    StandinPeer peer(scenario_with_loading(2, 1));
    const std::string config = "dna_standin_fast";
    // The send arguments are kind, connection id, value and text; the CONNECT log checks at the
    // end of this test confirm that order.
    EXPECT_EQ(peer.send(LOAD_CONFIG, {}, 0, config).get_type(), LOADING);
    EXPECT_EQ(peer.send(LOAD_CONFIG, {}, 0, config).get_type(), LOADING);
    EXPECT_EQ(peer.send(LOAD_CONFIG, {}, 0, config).get_type(), SUCCESS);
    EXPECT_EQ(peer.send(LOAD_CONFIG, {}, 0, config).get_type(), SUCCESS) << "a loaded file stays loaded";

    // GET_CONFIGS is expected to list only loaded configurations, so one load gives one entry.
    // Each field is compared with the scenario's own entry rather than with literals.
    const Message configs = peer.send(GET_CONFIGS);
    ASSERT_EQ(configs.get_type(), RETURN_CONFIGS);
    const auto* list = configs.get_message_data()->content_as_ConfigData()->configurations();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u) << "only loaded configurations are listed";
    const tavik_ipc::Configuration* entry = list->Get(0);
    const BasecallConfig& expected = *peer.server().protocol().scenario().find_config(config);
    EXPECT_EQ(entry->name()->str(), config);
    EXPECT_EQ(entry->model_stride(), expected.model_stride);
    // expected.qscore_scale is dereferenced, so this test needs the scenario entry for this config
    // to carry a scale.
    EXPECT_FLOAT_EQ(entry->qscore_scale(), *expected.qscore_scale);
    EXPECT_FLOAT_EQ(entry->qscore_offset(), expected.qscore_offset);
    EXPECT_EQ(entry->model_version_id()->str(), expected.model_version_id);

    const std::string index = "/standin/ref/lambda.mmi";
    // An index request is the path, then ":>" and the aligner options; the listing below reports
    // the bare path without the options.
    EXPECT_EQ(peer.send(LOAD_INDEX, {}, 0, index + ":>minimap_opt_string=-k 15").get_type(), LOADING);
    EXPECT_EQ(peer.send(LOAD_INDEX, {}, 0, index + ":>minimap_opt_string=-k 15").get_type(), SUCCESS);
    const Message indices = peer.send(GET_INDICES);
    // The index listing also arrives as RETURN_CONFIGS, in the alignment_indices field of the same
    // ConfigData.
    ASSERT_EQ(indices.get_type(), RETURN_CONFIGS);
    const auto* index_list = indices.get_message_data()->content_as_ConfigData()->alignment_indices();
    ASSERT_EQ(index_list->size(), 1u);
    EXPECT_EQ(index_list->Get(0)->index_name()->str(), index);
    // The header is compared as exact text, tabs and the trailing newline included.
    EXPECT_EQ(index_list->Get(0)->alignment_file_header()->str(), "@HD\tVN:1.6\tSO:unknown\n@SQ\tSN:lambda\tLN:48502\n");

    // The BED file has to be loaded before CONNECT names it; the BedNotLoaded case below shows
    // that naming an unloaded one is refused with INVALID_BED.
    EXPECT_EQ(peer.load(LOAD_BED, "/standin/ref/lambda.bed").get_type(), SUCCESS);
    // The connection string is the config name, then ":>", then key=value options joined by ">";
    // align_ref and bed_file name the files loaded above.
    const Message connected = peer.send(CONNECT, {}, 2,
                                        config + ":>timeout_interval=15000>client_name=run1>align_ref=" + index +
                                            ">bed_file=/standin/ref/lambda.bed>minimap_opt_string=-k 15");
    ASSERT_EQ(connected.get_type(), CONNECTED);
    // parse yields an optional-like result; printing the raw text on failure shows what could not
    // be parsed.
    const auto info = ConnectedInfo::parse(reply_text(connected));
    ASSERT_TRUE(info) << reply_text(connected);
    EXPECT_FALSE(info->client_uid.empty());
    EXPECT_EQ(info->server_version, Scenario::standard().server_version);
    EXPECT_EQ(info->minimap_version, Scenario::standard().minimap_version);

    // The log keeps every request with its text, in order.
    const auto loads = peer.server().requests().entries_of("LOAD_CONFIG");
    // Four LOAD_CONFIG requests were sent: two answered LOADING, then two SUCCESS, so entry 2 is
    // the first SUCCESS. The time stamps must not run backwards.
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[0].text, config);
    EXPECT_EQ(loads[0].reply, "LOADING");
    EXPECT_EQ(loads[2].reply, "SUCCESS");
    EXPECT_LE(loads[0].time, loads[3].time);
    const auto connects = peer.server().requests().entries_of("CONNECT");
    ASSERT_EQ(connects.size(), 1u);
    // CONNECT carried value 2 and no connection id, because the client has no id until it is
    // registered.
    EXPECT_EQ(connects[0].value, 2u);
    EXPECT_EQ(connects[0].connection_id, "");
}

// Two CONNECTs from one peer must register two clients under distinct ids, rather than one
// replacing the other.
TEST(ConnectionSequence, EveryRegistrationGetsAFreshId) {
    StandinPeer peer;
    const std::string first = peer.connect();
    const std::string second = peer.connect();
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(peer.server().protocol().client_count(), 2u);
}

// One load that must be refused: the request kind and text, the reply kind expected, and a
// substring the reply text must contain. name becomes the test-case suffix.
struct LoadRefusal {
    const char* name;
    MessageType kind;
    std::string text;
    MessageType expected;
    std::string reason_part;
};

class LoadRefusals : public ::testing::TestWithParam<LoadRefusal> {};

// The scenario gains a BED file whose load setting names REQUEST_FAILED and a reason. This lets
// one case check a scenario-driven refusal next to the built-in ones.
TEST_P(LoadRefusals, AnswerTheRefusalWithAReason) {
    Scenario scenario = Scenario::standard();
    scenario.bed_files.push_back(BedFile{"/standin/ref/broken.bed", {0, "REQUEST_FAILED", "BED file is corrupt"}});
    StandinPeer peer(scenario);
    const LoadRefusal& c = GetParam();
    const Message reply = peer.send(c.kind, {}, 0, c.text);
    EXPECT_EQ(reply.get_type(), c.expected) << message_type_as_string(reply.get_type());
    EXPECT_NE(reply_text(reply).find(c.reason_part), std::string::npos) << reply_text(reply);
}

// Each reason must name the offending input: the unknown config or path, the rejected "-k 99"
// option (answered INVALID_ALIGNER_OPTIONS rather than REQUEST_FAILED), or the scenario's own
// reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRefusals,
    ::testing::Values(LoadRefusal{"UnknownConfig", LOAD_CONFIG, "no_such_config", REQUEST_FAILED, "no_such_config"},
                      LoadRefusal{"UnknownIndex", LOAD_INDEX, "/nowhere.mmi", REQUEST_FAILED, "/nowhere.mmi"},
                      LoadRefusal{"RejectedAlignerOptions", LOAD_INDEX,
                                  "/standin/ref/lambda.mmi:>minimap_opt_string=-k 99", INVALID_ALIGNER_OPTIONS,
                                  "-k 99"},
                      LoadRefusal{"UnknownBed", LOAD_BED, "/nowhere.bed", REQUEST_FAILED, "/nowhere.bed"},
                      LoadRefusal{"ScenarioRefusal", LOAD_BED, "/standin/ref/broken.bed", REQUEST_FAILED,
                                  "BED file is corrupt"}),
    [](const ::testing::TestParamInfo<LoadRefusal>& info) { return std::string(info.param.name); });

// A config name and extra options appended to a fixed connection string, with the reply kind that
// CONNECT should give.
struct ConnectRefusal {
    const char* name;
    std::string config;
    std::string options;
    MessageType expected;
};

class ConnectRefusals : public ::testing::TestWithParam<ConnectRefusal> {};

// Only dna_standin_fast and no_seq.mmi are loaded, so each case fails by naming something else or
// by asking for what that index cannot give. The client count checks that a refusal registers
// nobody and that CONNECTED registers exactly one client.
TEST_P(ConnectRefusals, AnswerTheRefusalThatFits) {
    StandinPeer peer;
    ASSERT_EQ(peer.load(LOAD_CONFIG, "dna_standin_fast").get_type(), SUCCESS);
    ASSERT_EQ(peer.load(LOAD_INDEX, "/standin/ref/no_seq.mmi").get_type(), SUCCESS);
    const ConnectRefusal& c = GetParam();
    const Message reply = peer.send(CONNECT, {}, 2, c.config + ":>timeout_interval=1000>client_name=x" + c.options);
    EXPECT_EQ(reply.get_type(), c.expected) << message_type_as_string(reply.get_type());
    EXPECT_EQ(peer.server().protocol().client_count(), c.expected == CONNECTED ? 1u : 0u);
}

// Barcode kits are separated by spaces, and an unknown lamp kit is also answered
// INVALID_BARCODE_KIT. no_seq.mmi fails only with align_type=full; the last case shows the same
// index accepted without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRefusals,
    ::testing::Values(
        ConnectRefusal{"ConfigNotLoaded", "dna_standin_mods", "", INVALID_CONFIG},
        ConnectRefusal{"UnknownBarcodeKit", "dna_standin_fast", ">barcode_kits=SBK-STD12 NOPE", INVALID_BARCODE_KIT},
        ConnectRefusal{"UnknownLampKit", "dna_standin_fast", ">lamp_kit=NOPE", INVALID_BARCODE_KIT},
        ConnectRefusal{"IndexNotLoaded", "dna_standin_fast", ">align_ref=/standin/ref/lambda.mmi", INVALID_INDEX},
        ConnectRefusal{"FullAlignmentWithoutSequence", "dna_standin_fast",
                       ">align_ref=/standin/ref/no_seq.mmi>align_type=full", INDEX_NO_SEQ},
        ConnectRefusal{"BedNotLoaded", "dna_standin_fast", ">bed_file=/standin/ref/lambda.bed", INVALID_BED},
        ConnectRefusal{"KnownKitsAndLoadedIndex", "dna_standin_fast",
                       ">barcode_kits=SBK-STD12 DBK-DUAL>lamp_kit=LMP-PLAIN>align_ref=/standin/ref/no_seq.mmi",
                       CONNECTED}),
    [](const ::testing::TestParamInfo<ConnectRefusal>& info) { return std::string(info.param.name); });

// The empty option between ">>" makes the string malformed. The peer surfaces the BAD_REQUEST as a
// BadRequest exception carrying the server's text, so reaching FAIL means nothing was thrown.
TEST(ConnectionSequence, MalformedConnectionStringIsABadRequest) {
    StandinPeer peer;
    ASSERT_EQ(peer.load(LOAD_CONFIG, "dna_standin_fast").get_type(), SUCCESS);
    try {
        peer.send(CONNECT, {}, 2, "dna_standin_fast:>timeout_interval=1>>client_name=x");
        FAIL() << "no BAD_REQUEST";
    } catch (const BadRequest& error) {
        EXPECT_NE(std::string(error.what()).find("Malformed connection string"), std::string::npos) << error.what();
    }
}

// After DISCONNECT the client count drops to zero and the id is unknown. The peer sees only a
// time-out, but the log keeps the server's actual reply.
TEST(ConnectionSequence, HeartbeatEndOfDataAndDisconnect) {
    StandinPeer peer;
    const std::string id = peer.connect();
    EXPECT_EQ(peer.send(HEARTBEAT_PING, id).get_type(), HEARTBEAT_ECHO);
    EXPECT_EQ(peer.send(NO_MORE_DATA, id).get_type(), SUCCESS);
    EXPECT_EQ(peer.send(DISCONNECT, id).get_type(), DISCONNECTED);
    EXPECT_EQ(peer.server().protocol().client_count(), 0u);
    // The broker reports CLIENT_NOT_RECOGNISED as a time-out (a server restart).
    EXPECT_THROW(peer.send(HEARTBEAT_PING, id), TimeoutError);
    EXPECT_EQ(peer.server().requests().entries().back().reply, "CLIENT_NOT_RECOGNISED");
}

class UnknownClient : public ::testing::TestWithParam<MessageType> {};

// Each kind that carries a connection id is refused for an id that was never issued, even while
// another client is registered.
TEST_P(UnknownClient, IsNotRecognised) {
    StandinPeer peer;
    peer.connect();
    EXPECT_THROW(peer.send(GetParam(), "someone-else", 0), TimeoutError);
    EXPECT_EQ(peer.server().requests().entries().back().reply, "CLIENT_NOT_RECOGNISED");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnknownClient,
                         ::testing::Values(HEARTBEAT_PING, NO_MORE_DATA, DISCONNECT, GET_FIRST_CALLED_BLOCK,
                                           GET_NEXT_CALLED_BLOCK),
                         [](const ::testing::TestParamInfo<MessageType>& info) {
                             // The message kind's string serves as the case name.
                             return message_type_as_string(info.param);
                         });

// Reads sent under an unknown id fail the same way, whether they go as one raw block or as a
// batch; the peer reconnects between the two exchanges.
TEST(ConnectionSequence, ReadsFromAnUnknownClientAreNotRecognised) {
    StandinPeer peer;
    peer.connect();
    EXPECT_THROW(peer.send(raw_block("stranger", make_read(1, 500))), TimeoutError);
    peer.reconnect();
    EXPECT_THROW(peer.send(batch("stranger", {make_read(2, 500)})), TimeoutError);
}

}  // namespace
}  // namespace standin_server::testing
