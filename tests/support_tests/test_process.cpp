// ChildProcess: whatever is left in the child's process group when the child ends, is timed out
// or is destroyed unwaited is killed then, and nothing of it is left; a child destroyed right
// after its start is killed too.
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <ostream>
#include <sstream>

#include "tests/support/wait.h"
#include "tests/support_tests/orphan_reaper.h"

namespace {

using namespace std::chrono_literals;
using tavik::test::ChildProcess;

enum class Ending { exits, times_out, destroyed_unwaited };

struct Row {
    const char* name;
    Ending ending;
    /// A shell script that leaves a process running and says its pid.
    const char* script;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ChildProcessEnd : public testing::TestWithParam<Row> {};

TEST_P(ChildProcessEnd, KillsWhatIsLeftInItsGroup) {
    support_tests::OrphanReaper reaper;
    REQUIRE_SUBREAPER(reaper);
    tavik::test::ProcessOptions options;
    options.pipe_output = true;
    options.host_program = true;
    pid_t leftover = 0;
    {
        ChildProcess child("/bin/sh", {"-c", GetParam().script}, options);
        std::istringstream(child.read_line()) >> leftover;
        if (GetParam().ending == Ending::exits) {
            EXPECT_EQ(child.wait_exit(), 0);
        } else if (GetParam().ending == Ending::times_out) {
            EXPECT_EQ(child.wait_exit(300ms), ChildProcess::TIMED_OUT);
        }
    }
    ASSERT_GT(leftover, 0);
    const support_tests::Reaped reaped = reaper.reap_all(tavik::test::scaled(5000ms));
    EXPECT_EQ(reaped.statuses, (std::map<pid_t, int>{{leftover, 128 + SIGKILL}}));
    EXPECT_TRUE(reaped.none_left);
}

TEST(ChildProcessStart, AChildDestroyedAtOnceIsKilledWithItsGroup) {
    // Destroyed before the child could make its group, the child would be out of reach of the
    // kill: the destructor would wait for the script, which leaves a process running. A few
    // times, since the child sometimes makes its group first.
    support_tests::OrphanReaper reaper;
    REQUIRE_SUBREAPER(reaper);
    tavik::test::ProcessOptions options;
    options.host_program = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ChildProcess child("/bin/sh", {"-c", "sleep 600 & exec sleep 1"}, options);
    }
    EXPECT_TRUE(reaper.reap_all(tavik::test::scaled(5000ms)).none_left);
}

INSTANTIATE_TEST_SUITE_P(Endings, ChildProcessEnd,
                         testing::Values(Row{"exits", Ending::exits, "sleep 600 & echo $!"},
                                         Row{"times_out", Ending::times_out, "sleep 600 & echo $!; exec sleep 600"},
                                         Row{"destroyed_unwaited", Ending::destroyed_unwaited,
                                             "sleep 600 & echo $!; exec sleep 600"}),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
