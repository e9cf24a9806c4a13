// The stand-in server as a separate process: options, scenario file, request
// log file, and a clean stop on SIGINT or SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "standin_test_support.h"
#include "tests/support/process.h"

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

// One child process running the executable, with its standard output on a pipe.
class ChildServer : public tavik::test::ChildProcess {
public:
    // Runs the executable at STANDIN_SERVER_EXE with standard output piped, so read_line can
    // follow the server's progress lines.
    explicit ChildServer(const std::vector<std::string>& arguments)
        : ChildProcess(STANDIN_SERVER_EXE, arguments, piped()) {}

private:
    static tavik::test::ProcessOptions piped() {
        tavik::test::ProcessOptions options;
        options.pipe_output = true;
        return options;
    }
};

// The process id in the name keeps test processes that run at the same time from sharing files.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "standin_exe_" + std::to_string(getpid()) + "_" + name;
}

class StopSignal : public ::testing::TestWithParam<int> {};

// The scenario gives one lamp kit and a fault that answers GET_BARCODE_KITS with NOT_READY. The
// server must print one "listening on" line per address, in the order the addresses were given.
TEST_P(StopSignal, ServesTheScenarioAndStopsCleanly) {
    const std::string scenario_file = temp_path("scenario.json");
    const std::string log_file = temp_path("requests.jsonl");
    const std::string socket = "ipc://" + temp_path("server.sock");
    std::ofstream(scenario_file) << R"({
        "lamp_kits": [{"kit_name": "LMP-FILE", "first_index": 1, "last_index": 2,
                       "barcode_name_pattern": "L%i", "targets": ["t1"]}],
        "faults": [{"kind": "GET_BARCODE_KITS", "action": "wrong_kind", "reply_kind": "NOT_READY"}]
    })";
    ChildServer child({"--address", socket, "--address", "tcp://127.0.0.1:0", "--scenario", scenario_file,
                       "--request-log", log_file});
    EXPECT_EQ(child.read_line(), "listening on " + socket);
    const std::string tcp_line = child.read_line();
    // rfind(..., 0) == 0 is a prefix test. Port 0 lets the system pick the port, so only the part
    // before the port is checked.
    ASSERT_EQ(tcp_line.rfind("listening on tcp://127.0.0.1:", 0), 0u) << tcp_line;

    RequestBroker broker;
    // The test talks to the server over the ipc socket; the tcp address only has to be listened
    // on.
    broker.prepare_connection(socket, POLL_TIMEOUT_MS);
    Message lamp(GET_LAMP_KITS, "", 0, "");
    Message reply;
    broker.send_request(lamp, reply);
    ASSERT_EQ(reply.get_type(), RETURN_CONFIGS);
    const auto* kits = reply.get_message_data()->content_as_ConfigData()->lamp_kits();
    ASSERT_EQ(kits->size(), 1u);
    EXPECT_EQ(kits->Get(0)->kit_name()->str(), "LMP-FILE");
    Message barcode(GET_BARCODE_KITS, "", 0, "");
    broker.send_request(barcode, reply);
    EXPECT_EQ(reply.get_type(), NOT_READY);

    // The signal must lead to a "stopped" line and then an exit status of 0, for both SIGINT and
    // SIGTERM.
    child.signal(GetParam());
    EXPECT_EQ(child.read_line(), "stopped");
    EXPECT_EQ(child.wait_exit(), 0);

    std::ifstream log(log_file);
    std::vector<nlohmann::json> lines;
    // The request log holds one JSON object per line, one for each request, each with its kind,
    // its reply and a time_ms.
    for (std::string line; std::getline(log, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["kind"], "GET_LAMP_KITS");
    EXPECT_EQ(lines[0]["reply"], "RETURN_CONFIGS");
    EXPECT_EQ(lines[1]["kind"], "GET_BARCODE_KITS");
    EXPECT_EQ(lines[1]["reply"], "NOT_READY");
    EXPECT_LE(lines[0]["time_ms"].get<double>(), lines[1]["time_ms"].get<double>());
    std::remove(scenario_file.c_str());
    std::remove(log_file.c_str());
}

// The name generator turns each signal into a readable test name.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// `status` is the exit status that the process is expected to end with.
struct BadStart {
    const char* name;
    std::vector<std::string> arguments;
    int status;
};

class BadStarts : public ::testing::TestWithParam<BadStart> {};

// No request is sent, so the process must end by itself.
TEST_P(BadStarts, EndAtOnceWithAnErrorStatus) {
    ChildServer child(GetParam().arguments);
    EXPECT_EQ(child.wait_exit(), GetParam().status);
}

// Command-line mistakes end with status 2. A missing scenario file or an address that cannot be
// used ends with status 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStarts,
    ::testing::Values(BadStart{"NoAddress", {}, 2}, BadStart{"UnknownOption", {"--address", "0", "--colour", "x"}, 2},
                      BadStart{"MissingValue", {"--address"}, 2},
                      BadStart{"MissingScenarioFile", {"--address", "0", "--scenario", "/nonexistent.json"}, 1},
                      BadStart{"UnusableAddress", {"--address", "nonsense://x"}, 1}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin_server::testing
