// Forks and the work they wait for take turns: several threads forking at once, each fork slow,
// leave every child its logging, also when the later ones wait behind the others past the bound
// and find records in progress at their turn, and a storm of slow forks from several threads lets
// the parent's log records through between them. Each case runs the probe program
// (fork_turns_probe.cpp) in a process of its own, which says what it checked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

class ForkTurns : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkTurns, NoForkKeepsAnotherOrTheParentsLoggingWaiting) {
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    const auto probe = tavik::test::run_program(FORK_TURNS_PROBE, {GetParam()}, options);
    EXPECT_EQ(probe.exit_status, 0) << "the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForkTurns, ::testing::Values("forks_at_once", "crowd", "storm", "stream"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
