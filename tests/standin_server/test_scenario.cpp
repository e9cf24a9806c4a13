/*
 * Tests the scenario tables, the JSON that overrides them, the connection-string parser and the
 * bind-address rules, calling each function directly with no server running. Scenario::standard()
 * provides the baseline tables. apply_json changes that baseline in place and throws ScenarioError
 * when its input is wrong. The later tests each cover one small text helper: the SAM header,
 * parse_connection_string, connected_string, parse_index_load_text and bind_address.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "standin_server/connection_text.h"
#include "standin_server/scenario.h"
#include "standin_server/server.h"

namespace standin_server {
namespace {

// Looks kits up by name to check that the standard tables include a dual kit, a kit with a
// negative first_index, lamp kits with and without targets, and a duplex configuration. The lookup
// returns nullptr for a name it does not know.
TEST(Scenario, StandardTablesCoverTheKindsOfKit) {
    const Scenario scenario = Scenario::standard();
    const BarcodeKit* dual = scenario.find_barcode_kit("DBK-DUAL");
    ASSERT_NE(dual, nullptr);
    EXPECT_TRUE(dual->is_dual);
    const BarcodeKit* fixed = scenario.find_barcode_kit("FIX-NORANGE");
    ASSERT_NE(fixed, nullptr);
    // FIX-NORANGE must have a negative first_index, so the standard tables include at least one
    // kit of that shape.
    EXPECT_LT(fixed->first_index, 0);
    ASSERT_NE(scenario.find_lamp_kit("LMP-TARGETS"), nullptr);
    EXPECT_FALSE(scenario.find_lamp_kit("LMP-TARGETS")->targets.empty());
    ASSERT_NE(scenario.find_lamp_kit("LMP-PLAIN"), nullptr);
    EXPECT_TRUE(scenario.find_lamp_kit("LMP-PLAIN")->targets.empty());
    EXPECT_NE(scenario.find_config("dna_standin_duplex"), nullptr);
    EXPECT_TRUE(scenario.find_config("dna_standin_duplex")->duplex);
    EXPECT_EQ(scenario.find_config("nope"), nullptr);
}

// A list that the JSON names replaces the whole list and is not merged: configs shrinks to the
// single entry given. A member that the JSON does not name, such as barcode_kits, keeps its
// standard value.
TEST(Scenario, JsonReplacesOnlyTheMembersItNames) {
    Scenario scenario = Scenario::standard();
    apply_json(scenario, nlohmann::json::parse(R"({
        "configs": [{"name": "cfg_x", "model_stride": 7, "trace": "run_length",
                     "load": {"loading_replies": 3}}],
        "max_reads_in_flight": 2,
        "completion_order": "shuffled", "seed": 99, "ignore_pull_flags": true,
        "faults": [{"kind": "HEARTBEAT_PING", "first": 2, "times": 0, "action": "delay", "delay_ms": 50},
                   {"kind": "PASS_NEXT_RAW_BLOCK", "block_index": 2, "action": "omit", "field": "sequence"}]
    })"));
    ASSERT_EQ(scenario.configs.size(), 1u);
    EXPECT_EQ(scenario.configs[0].model_stride, 7u);
    EXPECT_EQ(scenario.configs[0].trace, TraceKind::run_length);
    EXPECT_EQ(scenario.configs[0].load.loading_replies, 3u);
    EXPECT_EQ(scenario.max_reads_in_flight, 2u);
    EXPECT_EQ(scenario.barcode_kits.size(), Scenario::standard().barcode_kits.size());
    EXPECT_TRUE(scenario.shuffled_completion);
    EXPECT_EQ(scenario.seed, 99u);
    EXPECT_TRUE(scenario.ignore_pull_flags);
    ASSERT_EQ(scenario.faults.size(), 2u);
    EXPECT_EQ(scenario.faults[0].action, FaultAction::delay);
    EXPECT_EQ(scenario.faults[0].first, 2u);
    EXPECT_EQ(scenario.faults[0].times, 0u);
    // This fault rule gives no block_index, so block_index comes out as -1.
    EXPECT_EQ(scenario.faults[0].block_index, -1);
    EXPECT_EQ(scenario.faults[1].action, FaultAction::omit);
    EXPECT_EQ(scenario.faults[1].block_index, 2);
    EXPECT_EQ(scenario.faults[1].field, "sequence");
}

// A JSON null for an optional value leaves the optional empty rather than setting it to zero.
TEST(Scenario, OptionalConfigurationValuesCanBeLeftOut) {
    Scenario scenario = Scenario::standard();
    apply_json(scenario, nlohmann::json::parse(R"({"configs": [{"name": "a", "qscore_scale": null},
                                                               {"name": "b", "qscore_scale": 0.75}]})"));
    EXPECT_FALSE(scenario.configs[0].qscore_scale.has_value());
    EXPECT_FLOAT_EQ(scenario.configs[1].qscore_scale.value_or(0.0f), 0.75f);
    EXPECT_FALSE(Scenario::standard().find_config("rna_standin_rle")->qscore_scale.has_value())
        << "the standard scenario leaves one out";
}

// name labels the generated test, json is the input that must be refused, and named_in_error is
// text that must appear in the ScenarioError message.
struct BadCase {
    const char* name;
    const char* json;
    const char* named_in_error;
};

class BadScenario : public ::testing::TestWithParam<BadCase> {};

// Passes only if apply_json throws ScenarioError. If apply_json returns normally, FAIL() ends the
// test with the input that was accepted.
TEST_P(BadScenario, IsRefusedNamingWhatIsWrong) {
    Scenario scenario = Scenario::standard();
    try {
        apply_json(scenario, nlohmann::json::parse(GetParam().json));
        FAIL() << "accepted " << GetParam().json;
    } catch (const ScenarioError& error) {
        // The message must point at the faulty part. For nested members this is a path with array
        // indices, for example "configs[0].name" or "bed_files[0].load.fail_kind".
        EXPECT_NE(std::string(error.what()).find(GetParam().named_in_error), std::string::npos) << error.what();
    }
}

// A misspelt key is refused rather than ignored, and the message repeats the misspelling. Values
// that fall outside an enumerated set, such as "explode" or "random", are refused in the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenario,
    ::testing::Values(BadCase{"UnknownKey", R"({"max_reads_in_fligth": 3})", "max_reads_in_fligth"},
                      BadCase{"WrongType", R"({"max_reads_in_flight": "many"})", "max_reads_in_flight"},
                      BadCase{"ConfigWithoutName", R"({"configs": [{"model_stride": 5}]})", "configs[0].name"},
                      BadCase{"ListNotArray", R"({"configs": {"name": "x"}})", "configs"},
                      BadCase{"UnknownFaultAction", R"({"faults": [{"kind": "CONNECT", "action": "explode"}]})",
                              "explode"},
                      BadCase{"UnknownLoadRefusal", R"({"bed_files": [{"path": "/b", "load": {"fail_kind": "NOPE"}}]})",
                              "bed_files[0].load.fail_kind"},
                      BadCase{"NotAnObject", R"([1, 2])", "expected a JSON object"},
                      BadCase{"UnknownCompletionOrder", R"({"completion_order": "random"})", "completion_order"},
                      BadCase{"UnknownOmittedField",
                              R"({"faults": [{"kind": "*", "action": "omit", "field": "sequnce"}]})", "sequnce"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Both a path that does not exist and a file whose contents do not parse as JSON raise
// ScenarioError. The temporary file is removed afterwards, so repeated runs start clean.
TEST(Scenario, FileThatIsMissingOrNotJsonIsAnError) {
    EXPECT_THROW(load_scenario_file("/nonexistent/standin.json"), ScenarioError);
    const std::string path = ::testing::TempDir() + "standin_not_json.json";
    std::ofstream(path) << "{ not json";
    EXPECT_THROW(load_scenario_file(path), ScenarioError);
    std::remove(path.c_str());
}

// The header is one @HD line followed by one @SQ line per genome, in the order of index.genomes.
// Each @SQ line is tab-separated and ends with a newline.
TEST(Scenario, SamHeaderListsEveryGenome) {
    AlignmentIndex index;
    index.genomes = {{"chr1", 100}, {"chr2", 50}};
    EXPECT_EQ(index.sam_header(), "@HD\tVN:1.6\tSO:unknown\n@SQ\tSN:chr1\tLN:100\n@SQ\tSN:chr2\tLN:50\n");
}

TEST(ConnectionText, ReadsTheConfigurationAndEveryItem) {
    // The configuration name comes before the first ":". After that, items start with ">" and are
    // split at their first "=", so "x=a=b" gives the value "a=b", and the space in "A B" is kept.
    const auto request = parse_connection_string("cfg1:>timeout_interval=15000>client_name=run1>barcode_kits=A B>x=a=b");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->config, "cfg1");
    EXPECT_EQ(request->item("client_name"), "run1");
    EXPECT_EQ(request->item("barcode_kits"), "A B");
    EXPECT_EQ(request->item("x"), "a=b");
    // The second argument of item() is returned when the key is absent.
    EXPECT_EQ(request->item("absent", "dflt"), "dflt");

    const auto bare = parse_connection_string("cfg_only");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->config, "cfg_only");
    EXPECT_TRUE(bare->items.empty());

    // When a key repeats, the later value wins, so "a" reads as "2". flag() is true for the value
    // "1" and false for "2".
    const auto later_wins = parse_connection_string("c:>a=1>a=2>flag=1");
    ASSERT_TRUE(later_wins);
    EXPECT_EQ(later_wins->item("a"), "2");
    EXPECT_TRUE(later_wins->flag("flag"));
    EXPECT_FALSE(later_wins->flag("a"));
}

TEST(ConnectionText, MalformedItemsAreRefused) {
    // Three inputs are refused: an empty item between two ">" marks, an item with an empty key,
    // and an item with no "=" at all.
    for (const char* text : {"c:>a=1>>b=2", "c:>=1", "c:>abc"}) {
        EXPECT_FALSE(parse_connection_string(text)) << text;
    }
}

TEST(ConnectionText, ConnectedStringAndIndexLoadText) {
    EXPECT_EQ(connected_string("id1", "7.1", "2.24"), ">client_uid=id1>server_version=7.1>minimap_version=2.24");
    // The path is the text before ":>". The options are the value of minimap_opt_string, and they
    // are empty when that part is absent.
    const IndexLoadText with = parse_index_load_text("/data/ref.mmi:>minimap_opt_string=-k 15");
    EXPECT_EQ(with.path, "/data/ref.mmi");
    EXPECT_EQ(with.options, "-k 15");
    const IndexLoadText without = parse_index_load_text("/data/ref.mmi");
    EXPECT_EQ(without.path, "/data/ref.mmi");
    EXPECT_EQ(without.options, "");
}

// A bare port becomes a loopback TCP address. Port 0, whether given bare or inside a TCP address,
// becomes "*". Any other address, including ipc, passes through unchanged.
TEST(BindAddress, BarePortsAndPortZeroAreMadeBindable) {
    EXPECT_EQ(bind_address("5555"), "tcp://127.0.0.1:5555");
    EXPECT_EQ(bind_address("0"), "tcp://127.0.0.1:*");
    EXPECT_EQ(bind_address("tcp://127.0.0.1:0"), "tcp://127.0.0.1:*");
    EXPECT_EQ(bind_address("tcp://127.0.0.1:4000"), "tcp://127.0.0.1:4000");
    EXPECT_EQ(bind_address("ipc:///tmp/x.sock"), "ipc:///tmp/x.sock");
}

}  // namespace
}  // namespace standin_server
