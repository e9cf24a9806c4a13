// A process whose main returns while twenty threads make clients, set their parameters (the
// client name becoming the trace-file id) and destroy them, with or without connecting them to a
// server, ends with main's code and no sanitizer report, every time: nothing those threads use
// while the exit runs is a static object that the exit destroys. The exit meets the threads at
// another point in every run, so the probe (client_exit_churn_probe.cpp) runs many times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

using client_test::Standin;

// Runs of each case: a fault that shows in one run of five goes unseen in all of them with odds
// of 0.8^30, about 1 in 800.
constexpr int RUNS = 30;

struct ChurnCase {
    const char* name;
    bool connects;  // a few of the probe's threads connect their clients to a stand-in
};

// One run's outcome, as the test judges it.
struct ProbeExit {
    int status = tavik::test::ChildProcess::TIMED_OUT;
    std::string errors;
    bool failed() const { return status != 0 || client_test::has_sanitizer_report(errors); }
};

ProbeExit run_probe(const std::vector<std::string>& args) {
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    // A client being destroyed as main returns is left halfway through joining its threads.
    options.environment = client_test::environment_without_thread_leak_reports();
    tavik::test::ChildProcess probe(EXIT_CHURN_PROBE, args, options);
    ProbeExit run;
    run.status = probe.wait_exit(tavik::test::generous_wait());
    run.errors = tavik::test::read_all(capture.path() / "stderr.txt");
    return run;
}

void PrintTo(const ChurnCase& churn_case, std::ostream* out) { *out << churn_case.name; }

class ClientExitChurn : public ::testing::TestWithParam<ChurnCase> {};

TEST_P(ClientExitChurn, EveryExitEndsWithMainsCodeAndNoSanitizerReport) {
    std::unique_ptr<Standin> standin;
    std::vector<std::string> args;
    if (GetParam().connects) {
        standin = std::make_unique<Standin>();
        args.push_back(standin->address());
    }
    int failed = 0;
    ProbeExit first_failure;
    for (int run = 0; run < RUNS; ++run) {
        ProbeExit outcome = run_probe(args);
        if (outcome.failed() && failed++ == 0) {
            first_failure = std::move(outcome);
        }
    }
    EXPECT_EQ(failed, 0) << "of " << RUNS << " runs failed; the first one's exit status "
                         << first_failure.status << " (" << tavik::test::ChildProcess::TIMED_OUT
                         << ": it hung and was killed), its errors:\n"
                         << first_failure.errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientExitChurn,
                         ::testing::Values(ChurnCase{"clients_set_up", false}, ChurnCase{"clients_connecting", true}),
                         [](const ::testing::TestParamInfo<ChurnCase>& info) { return std::string(info.param.name); });

}  // namespace
