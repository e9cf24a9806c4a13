// What the library does at a fork never harms the parent and never leaves the child hung: racing
// first uses of the trace writer add nothing a fork takes, threads that fork at once leave the
// parent's logging working, a fork that gives up waiting for a stuck log record, or is made within
// one, leaves a child whose own records return, and a fork never waits for a slow read of a trace-domains file (the
// environment's or the set-up builder's). Each case runs the probe program (fork_gate_probe.cpp)
// in a process of its own, which says what it checked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

class ForkGate : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkGate, ForksNeitherHarmTheParentNorHangTheChild) {
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    const auto probe = tavik::test::run_program(FORK_GATE_PROBE, {GetParam()}, options);
    EXPECT_EQ(probe.exit_status, 0) << "the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForkGate, ::testing::Values("racing_writers", "concurrent_forks", "stuck_record",
                                                             "inside_record", "slow_trace_config",
                                                             "slow_builder_domains_file"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
