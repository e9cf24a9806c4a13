// The one-shot server queries against the stand-in server, over TCP and IPC: what each returns,
// how each failure of the server becomes a code with the out-arguments untouched, and many
// threads querying at once.
#include <gtest/gtest.h>

#include <boost/log/attributes/value_extraction.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "client_api/server_information.h"
#include "client_api/server_proxy.h"
#include "ipc_tools/exceptions.h"
#include "standin_server/server.h"
#include "tavik/server_query.h"
#include "tests/support/log_record_capture.h"
#include "tests/support/temp_folder.h"

namespace tavik::server_query {
namespace {

using standin_server::FaultAction;
using standin_server::FaultRule;
using standin_server::Scenario;
using standin_server::StandinServer;

// Every failure case except silence uses this value; a fault that answers at once costs nothing,
// however long the limit.
constexpr std::uint32_t TIMEOUT_MS = 5000;  // generous: a query waits up to four polls of this
// This is kept short because in the silence and no-listener cases each of the six queries in
// run_all_untouched must wait the limit out.
constexpr std::uint32_t SILENCE_TIMEOUT_MS = 250;  // polls a silent server is given before timed_out

// Selects how QueryServer binds: to a loopback TCP port, or to an IPC socket file.
enum class Transport { tcp, ipc };

// A fault on `kind` ("*": every kind) for `times` occurrences (0: every one).
FaultRule fault(std::string kind, std::uint32_t times, FaultAction action, std::string reply_kind = {},
                std::string text = {}, std::uint32_t bytes = 0) {
    // Every FaultRule field is filled from the arguments. As the cases use them, reply_kind and
    // text serve wrong_kind and bad_request, and bytes serves truncate.
    FaultRule rule;
    rule.kind = std::move(kind);
    rule.times = times;
    rule.action = action;
    rule.reply_kind = std::move(reply_kind);
    rule.text = std::move(text);
    rule.bytes = bytes;
    return rule;
}

// A stand-in server on a free loopback port or an IPC path in a folder of its own.
class QueryServer {
public:
    // For TCP, port 0 lets the server pick a free port, and the address kept is just the port
    // number as text, so the queries are also exercised with that bare form. For IPC, the socket
    // gets a fresh temporary folder, so parallel tests never share a path.
    explicit QueryServer(Transport transport, Scenario scenario = Scenario::standard()) : m_server(std::move(scenario)) {
        if (transport == Transport::tcp) {
            m_server.start({"tcp://127.0.0.1:0"});
            m_address = std::to_string(m_server.port());
            return;
        }
        // The folder is created before the server starts, because the socket path lies inside it.
        m_folder = std::make_unique<tavik::test::TempFolder>();
        m_address = "ipc://" + (m_folder->path() / "server.sock").string();
        m_server.start({m_address});
    }
    // The server goes before its folder, so the IPC path is no longer in use when it is removed.
    ~QueryServer() { m_server.stop(); }
    const std::string& address() const { return m_address; }
    StandinServer& server() { return m_server; }

private:
    // m_folder is declared first, so it is destroyed last, after m_server, which the destructor
    // has already stopped.
    std::unique_ptr<tavik::test::TempFolder> m_folder;
    StandinServer m_server;
    std::string m_address;
};

// Each query test runs once over TCP and once over IPC.
class Queries : public ::testing::TestWithParam<Transport> {};

// get_barcode_kits appends instead of replacing. The caller's two kits stay at the front, and the
// server's kits follow in the server's order, each with its index ranges and flags.
TEST_P(Queries, BarcodeKitsAreAppendedInServerOrder) {
    QueryServer server(GetParam());
    std::vector<BarcodeKitDefinition> kits = {BarcodeKitDefinition("OLD1", 1, 2, 0, 0, false, false, false, "o%i"),
                                              BarcodeKitDefinition("OLD2", 1, 2, 0, 0, false, false, false, "o%i")};
    ASSERT_EQ(get_barcode_kits(kits, server.address(), TIMEOUT_MS), Result::success);
    const auto& expected = Scenario::standard().barcode_kits;
    ASSERT_EQ(kits.size(), 2 + expected.size());
    EXPECT_EQ(kits[0].kit_name(), "OLD1");
    EXPECT_EQ(kits[1].kit_name(), "OLD2");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const BarcodeKitDefinition& kit = kits[2 + i];
        EXPECT_EQ(kit.kit_name(), expected[i].kit_name);
        EXPECT_EQ(kit.first_index(), expected[i].first_index);
        EXPECT_EQ(kit.last_index(), expected[i].last_index);
        EXPECT_EQ(kit.first_inner_index(), expected[i].first_inner_index);
        EXPECT_EQ(kit.last_inner_index(), expected[i].last_inner_index);
        EXPECT_EQ(kit.is_dual(), expected[i].is_dual);
        EXPECT_EQ(kit.is_both_ends(), expected[i].is_both_ends);
    }
    // The pattern and the 12a flag travel too: they show in the names.
    EXPECT_EQ(kits[2].generate_barcode_name(12, 0), "barcode12a");
    // The pattern fills in both indices as two digits, so 3 and 4 render as 03 and 04.
    EXPECT_EQ(kits[3].generate_barcode_name(3, 4), "barcode_external03_internal04");
    // A pattern with no placeholders gives the same name for any index.
    EXPECT_EQ(kits[4].generate_barcode_name(1, 1), "fixed_barcode");
}

// A kit's targets come back in the server's order. A kit without targets comes back with an empty
// list, and its pattern renders index 2 as two digits.
TEST_P(Queries, LampKitsCarryTheirTargets) {
    QueryServer server(GetParam());
    std::vector<LampKitDefinition> kits;
    ASSERT_EQ(get_lamp_kits(kits, server.address(), TIMEOUT_MS), Result::success);
    ASSERT_EQ(kits.size(), 2u);
    EXPECT_EQ(kits[0].kit_name(), "LMP-TARGETS");
    EXPECT_EQ(kits[0].targets(), (std::vector<std::string>{"target_alpha", "target_beta"}));
    EXPECT_EQ(kits[0].generate_barcode_name(2), "FIP02");
    EXPECT_TRUE(kits[1].targets().empty());
}

// The four counters are overwritten, with 77 becoming 0 from a fresh server. The caller's client
// entry survives, and a server with no clients adds none, so the size stays 1.
TEST_P(Queries, StatisticsOverwriteTheCountersAndKeepEarlierClientEntries) {
    QueryServer server(GetParam());
    ServerStatistics stats;
    stats.lifetime_reads_in = stats.lifetime_reads_out = stats.period_reads_in = stats.period_reads_out = 77;
    stats.client_statistics.push_back(ClientStatistics{5, 6});
    ASSERT_EQ(get_server_statistics(stats, server.address(), TIMEOUT_MS), Result::success);
    EXPECT_EQ(stats.lifetime_reads_in, 0u);
    EXPECT_EQ(stats.lifetime_reads_out, 0u);
    EXPECT_EQ(stats.period_reads_in, 0u);
    EXPECT_EQ(stats.period_reads_out, 0u);
    ASSERT_EQ(stats.client_statistics.size(), 1u);
    EXPECT_EQ(stats.client_statistics[0].input_read_count, 5u);
}

// The internal state comes back as raw JSON text containing a "ServerInformation" member.
// get_server_information returns only that member, starting with server_version and serialized
// with no spaces or newlines.
TEST_P(Queries, InternalStateAndServerInformation) {
    QueryServer server(GetParam());
    std::string state;
    ASSERT_EQ(get_server_internal_state(state, server.address(), TIMEOUT_MS), Result::success);
    EXPECT_NE(state.find("\"ServerInformation\""), std::string::npos);
    std::string information;
    ASSERT_EQ(get_server_information(information, server.address(), TIMEOUT_MS), Result::success);
    EXPECT_EQ(information.rfind("{\"server_version\":\"" + Scenario::standard().server_version + "\"", 0), 0u)
        << information;
    EXPECT_EQ(information.find_first_of(" \n"), std::string::npos);
}

// Help and version arrive as one text, and the version is what follows the last newline. Here the
// help holds a newline of its own, so splitting at the first one would cut off "  -x preset".
TEST_P(Queries, AlignerHelpIsSplitAtTheLastNewline) {
    Scenario scenario = Scenario::standard();
    scenario.minimap_help = "Usage: minimap2\n  -x preset";
    scenario.minimap_version = "2.24";
    QueryServer server(GetParam(), scenario);
    std::string help, version;
    ASSERT_EQ(get_server_minimap_help(help, version, server.address(), TIMEOUT_MS), Result::success);
    EXPECT_EQ(help, "Usage: minimap2\n  -x preset");
    EXPECT_EQ(version, "2.24");
}

// The lambda gives readable suffixes, "tcp" and "ipc", to the instantiated test names.
INSTANTIATE_TEST_SUITE_P(Transports, Queries, ::testing::Values(Transport::tcp, Transport::ipc),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::tcp ? "tcp" : "ipc";
                         });

// Every query once, with out-arguments that must come back untouched on failure.
struct QueryOutcomes {
    // There is one Result per query, filled in the order run_all_untouched calls them.
    Result barcode_kits, lamp_kits, statistics, internal_state, information, minimap_help;
};

// All six queries run against one address, each with an out-argument pre-filled with a
// recognisable old value. Afterwards every one must be unchanged, so every failure case checks
// both the code and that nothing was partly written.
QueryOutcomes run_all_untouched(const std::string& address, std::uint32_t timeout) {
    std::vector<BarcodeKitDefinition> barcode_kits = {BarcodeKitDefinition("OLD", 1, 2, 0, 0, false, false, false, "o%i")};
    std::vector<LampKitDefinition> lamp_kits = {LampKitDefinition("OLD", 1, 2, "o%i", {})};
    ServerStatistics stats;
    stats.lifetime_reads_in = 9;
    stats.client_statistics.push_back(ClientStatistics{1, 2});
    std::string state = "old", information = "old", help = "old", version = "old";
    // Braced initialization evaluates its elements left to right, so the six queries run one after
    // another in the listed order.
    QueryOutcomes outcomes{get_barcode_kits(barcode_kits, address, timeout),
                           get_lamp_kits(lamp_kits, address, timeout),
                           get_server_statistics(stats, address, timeout),
                           get_server_internal_state(state, address, timeout),
                           get_server_information(information, address, timeout),
                           get_server_minimap_help(help, version, address, timeout)};
    EXPECT_EQ(barcode_kits.size(), 1u);
    EXPECT_EQ(lamp_kits.size(), 1u);
    EXPECT_EQ(stats.lifetime_reads_in, 9u);
    EXPECT_EQ(stats.client_statistics.size(), 1u);
    for (const std::string* text : {&state, &information, &help, &version}) {
        EXPECT_EQ(*text, "old");
    }
    return outcomes;
}

// Every one of the six results must equal `expected`; EXPECT keeps going, so a single run reports
// every query that differs.
void expect_all(const QueryOutcomes& outcomes, Result expected) {
    for (const Result result : {outcomes.barcode_kits, outcomes.lamp_kits, outcomes.statistics,
                                outcomes.internal_state, outcomes.information, outcomes.minimap_help}) {
        EXPECT_EQ(result, expected);
    }
}

// Each row puts a fault on every request kind ("*", with times 0 meaning every occurrence) on a
// fresh server. All six queries must then map it to the same Result and leave their out-arguments
// alone.
TEST(QueryFailures, EveryServerFaultBecomesItsCode) {
    const struct {
        const char* name;
        FaultRule rule;
        Result expected;
        std::uint32_t timeout;
    } cases[] = {
        {"silence", fault("*", 0, FaultAction::no_reply), Result::timed_out, SILENCE_TIMEOUT_MS},
        {"bad request", fault("*", 0, FaultAction::bad_request, "", "no"), Result::bad_request, TIMEOUT_MS},
        {"other protocol", fault("*", 0, FaultAction::wrong_identifier), Result::bad_reply, TIMEOUT_MS},
        {"truncated frame", fault("*", 0, FaultAction::truncate, "", "", 12), Result::bad_reply,
         TIMEOUT_MS},
        {"wrong kind", fault("*", 0, FaultAction::wrong_kind, "NOT_READY"), Result::invalid_response,
         TIMEOUT_MS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per row stops a fault that never runs out from reaching the next row.
        QueryServer server(Transport::tcp);
        server.server().add_fault(c.rule);
        expect_all(run_all_untouched(server.address(), c.timeout), c.expected);
    }
}

// With nothing listening, a query reports timed_out, the same code as a silent server, and not a
// separate connection error.
TEST(QueryFailures, NoServerListeningTimesOut) {
    // Port 1: a port just let go by a stand-in could be taken by another test's server at once.
    expect_all(run_all_untouched("127.0.0.1:1", SILENCE_TIMEOUT_MS), Result::timed_out);
}

// Each text fails to be exactly one JSON object holding a ServerInformation member. "[1, 2]" is
// valid JSON but not an object, and the fourth text has trailing content after a valid object. All
// of them give failed, with the out-argument kept.
TEST(QueryFailures, InternalStateThatIsNotAnObjectWithServerInformationFails) {
    for (const char* state : {"not json", "[1, 2]", "{\"Other\": 1}", "{\"ServerInformation\": 1} trailing", ""}) {
        Scenario scenario = Scenario::standard();
        scenario.internal_state = state;
        QueryServer server(Transport::tcp, scenario);
        std::string information = "old";
        EXPECT_EQ(get_server_information(information, server.address(), TIMEOUT_MS), Result::failed) << state;
        EXPECT_EQ(information, "old");
    }
}

// The member is re-serialized compactly: whitespace between tokens goes, but spaces inside strings
// stay ("x y"). A non-object member comes back as its JSON text with quotes, and with a duplicated
// key the first value wins.
TEST(ServerInformation, MemberIsWrittenCompactly) {
    EXPECT_EQ(extract_server_information("{\n  \"ServerInformation\": {\n    \"a\": [1, 2],\n    \"b\": \"x y\"\n  }\n}"),
              "{\"a\":[1,2],\"b\":\"x y\"}");
    EXPECT_EQ(extract_server_information("{\"ServerInformation\": \"text\"}"), "\"text\"");
    EXPECT_EQ(extract_server_information("{\"ServerInformation\": 1, \"ServerInformation\": 2}"), "1");
}

// Two million nested arrays sit inside an unrelated member. This must be refused with the same
// runtime_error as a missing member, not overflow the stack; ADD_FAILURE catches a call that
// returns normally.
TEST(ServerInformation, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const std::size_t depth = 2000000;
    const std::string deep = "{\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    try {
        extract_server_information(deep);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "ServerInformation field not found in internal state json.");
    }
}

// This time the deep nesting is inside the member, so both reading and writing it back must cope
// with two million levels. Only the spaces of the inner object differ between input and expected
// output.
TEST(ServerInformation, DeepMemberIsWrittenWithoutExhaustingTheStack) {
    const std::size_t depth = 2000000;
    const std::string deep = std::string(depth, '[') + "{\"a\": [1, {}]}" + std::string(depth, ']');
    const std::string compact = std::string(depth, '[') + "{\"a\":[1,{}]}" + std::string(depth, ']');
    EXPECT_EQ(extract_server_information("{\"ServerInformation\": " + deep + "}"), compact);
}

// The text of the InvalidResponse that `query` raises; empty when it raises none.
std::string invalid_response_text(const std::function<void()>& query) {
    // Only InvalidResponse is turned into text; any other exception passes through and fails the
    // test.
    try {
        query();
    } catch (const ipc_tools::InvalidResponse& error) {
        return error.what();
    }
    return {};
}

// An empty version makes the combined reply end in a newline, which counts as having no version.
// The public query turns this into invalid_response and logs exactly one record, on the "error"
// channel, while the server_proxy call throws InvalidResponse with the same text.
TEST(QueryFailures, AlignerHelpWithoutVersionOrRefusedIsAnInvalidResponse) {
    Scenario scenario = Scenario::standard();
    scenario.minimap_version = "";  // the text then ends with its newline
    QueryServer server(Transport::tcp, scenario);
    std::string help = "old", version = "old";
    {
        // The capture is limited to this block, so the count of one record covers this query
        // alone.
        tavik::test::ScopedRecordCapture capture;
        EXPECT_EQ(get_server_minimap_help(help, version, server.address(), TIMEOUT_MS), Result::invalid_response);
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(boost::log::extract<std::string>("Message", records[0]).get(),
                  "Could not retrieve minimap help from server, invalid reply, missing version information");
        EXPECT_EQ(boost::log::extract<std::string>("Channel", records[0]).get(), "error");
    }
    EXPECT_EQ(help, "old");
    EXPECT_EQ(version, "old");
    // This calls the lower-level proxy directly; it throws instead of returning a Result, which
    // lets the exception text be compared.
    const auto help_query = [&] {
        basecall_service::server_proxy::get_server_minimap_help_and_version(help, version, server.address(),
                                                                            TIMEOUT_MS);
    };
    EXPECT_EQ(invalid_response_text(help_query),
              "Could not retrieve minimap help from server, invalid reply, missing version information");
    // Only the next QUERY reply becomes REQUEST_FAILED with text "busy", and the exception then
    // names both after "invalid reply:".
    server.server().add_fault(fault("QUERY", 1, FaultAction::wrong_kind, "REQUEST_FAILED", "busy"));
    EXPECT_EQ(invalid_response_text(help_query),
              "Could not retrieve minimap help from server, invalid reply: REQUEST_FAILED busy");
}

// The fault gives no text, so the statistics message ends with the reply kind alone.
TEST(QueryFailures, WrongKindTextsNameTheReply) {
    QueryServer server(Transport::tcp);
    server.server().add_fault(fault("GET_STATISTICS", 1, FaultAction::wrong_kind, "NOT_READY"));
    EXPECT_EQ(invalid_response_text([&] { basecall_service::server_proxy::get_server_statistics(server.address(), TIMEOUT_MS); }),
              "Could not retrieve statistics from server, invalid reply: NOT_READY");
}

// Eight threads each run five rounds of five queries against one server. Every query must succeed
// with the standard scenario's counts and version. Failures are counted atomically instead of
// asserted inside the threads.
TEST(QueryConcurrency, EightThreadsQueryAtOnce) {
    QueryServer server(Transport::tcp);
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                std::vector<BarcodeKitDefinition> barcode_kits;
                std::vector<LampKitDefinition> lamp_kits;
                ServerStatistics stats;
                std::string information, help, version;
                // The && chain stops at the first failing query, so a round adds at most one
                // failure.
                const bool ok = get_barcode_kits(barcode_kits, server.address(), TIMEOUT_MS) == Result::success &&
                                barcode_kits.size() == 3 &&
                                get_lamp_kits(lamp_kits, server.address(), TIMEOUT_MS) == Result::success &&
                                lamp_kits.size() == 2 &&
                                get_server_statistics(stats, server.address(), TIMEOUT_MS) == Result::success &&
                                get_server_information(information, server.address(), TIMEOUT_MS) == Result::success &&
                                get_server_minimap_help(help, version, server.address(), TIMEOUT_MS) == Result::success &&
                                version == Scenario::standard().minimap_version;
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // 8 threads × 5 rounds = 40 barcode queries; a count of exactly 40 shows that each call sent
    // one request, with none repeated.
    EXPECT_EQ(server.server().requests().count("GET_BARCODE_KITS"), static_cast<std::size_t>(THREADS * ROUNDS));
}

}  // namespace
}  // namespace tavik::server_query
