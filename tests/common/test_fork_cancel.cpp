// A thread cancelled while it waits at the fork gate, its fork or its log record, leaves the
// process running and the gate counting only what is held: a later fork is prompt and its child
// logs. Each case runs the probe program (fork_cancel_probe.cpp) in a process of its own, which
// says what it checked.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

class ForkCancel : public ::testing::TestWithParam<const char*> {};

TEST_P(ForkCancel, ACancelledThreadLeavesTheGateAsItWas) {
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    const auto probe = tavik::test::run_program(FORK_CANCEL_PROBE, {GetParam()}, options);
    EXPECT_EQ(probe.exit_status, 0) << "the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForkCancel, ::testing::Values("fork_waiting", "records_waiting"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
