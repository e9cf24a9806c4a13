// The stand-in server as a separate process: options, scenario file, request
// log file, and a clean stop on SIGINT or SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "standin_test_support.h"
#include "tests/support/program_command.h"

extern char** environ;

namespace standin_server::testing {
namespace {

using namespace ipc_tools;

constexpr auto PROCESS_WAIT = std::chrono::seconds(30);

// One child process running the executable, with its standard output on a pipe.
class ChildServer {
public:
    explicit ChildServer(const std::vector<std::string>& arguments) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> all = test_support::program_command(STANDIN_SERVER_EXE, arguments);
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_output = fds[0];
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start the stand-in server executable");
        }
    }
    ~ChildServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_output);
    }

    // The next line of standard output; empty at its end or after the wait.
    std::string read_line() {
        const auto give_up = Clock::now() + PROCESS_WAIT;
        std::string line;
        while (Clock::now() < give_up) {
            pollfd item{m_output, POLLIN, 0};
            if (poll(&item, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (read(m_output, &c, 1) != 1) {
                return line;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
        return line;
    }

    void signal(int number) { kill(m_pid, number); }

    // The exit status, or -1 when the process did not end in time (it is then killed).
    int wait_exit() {
        const auto give_up = Clock::now() + PROCESS_WAIT;
        while (Clock::now() < give_up) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "standin_exe_" + std::to_string(getpid()) + "_" + name;
}

class StopSignal : public ::testing::TestWithParam<int> {};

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
    ASSERT_EQ(tcp_line.rfind("listening on tcp://127.0.0.1:", 0), 0u) << tcp_line;

    RequestBroker broker;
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

    child.signal(GetParam());
    EXPECT_EQ(child.read_line(), "stopped");
    EXPECT_EQ(child.wait_exit(), 0);

    std::ifstream log(log_file);
    std::vector<nlohmann::json> lines;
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

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

struct BadStart {
    const char* name;
    std::vector<std::string> arguments;
    int status;
};

class BadStarts : public ::testing::TestWithParam<BadStart> {};

TEST_P(BadStarts, EndAtOnceWithAnErrorStatus) {
    ChildServer child(GetParam().arguments);
    EXPECT_EQ(child.wait_exit(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStarts,
    ::testing::Values(BadStart{"NoAddress", {}, 2}, BadStart{"UnknownOption", {"--address", "0", "--colour", "x"}, 2},
                      BadStart{"MissingValue", {"--address"}, 2},
                      BadStart{"MissingScenarioFile", {"--address", "0", "--scenario", "/nonexistent.json"}, 1},
                      BadStart{"UnusableAddress", {"--address", "nonsense://x"}, 1}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace standin_server::testing
