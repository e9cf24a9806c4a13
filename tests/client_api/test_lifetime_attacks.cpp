// The lifetime attacks: several clients driven at once as applications drive them, ending and
// waiting on each other (lifetime_attack_cells.h names the cells and what each plays). Each cell
// runs the probe program in a process of its own, against stand-ins of its own: the process must
// end within a bounded time, with the cell's exit code and no sanitizer report. The probe checks
// the rest and says what it checked (lifetime_attack_probe.cpp); a failing cell shows its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "tests/client_api/lifetime_attack_cells.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

/// Plays `cell` in the probe and checks how the probe ended.
void play(const std::string& cell) {
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    if (lifetime_attack::expected_exit_code(cell) != 0) {
        // The cells that end the process among storms of reconnects leave threads unjoined.
        options.environment = client_test::environment_without_thread_leak_reports();
    }
    const tavik::test::ProcessResult probe =
            tavik::test::run_program(LIFETIME_ATTACK_PROBE, {cell}, options, tavik::test::generous_wait() * 3);
    // Connection errors are logged on standard error, hundreds in a storm: the end tells why it stopped.
    const std::string errors_end = probe.err.substr(probe.err.size() - std::min<std::size_t>(probe.err.size(), 6000));

    ASSERT_NE(probe.exit_status, tavik::test::ChildProcess::TIMED_OUT) << "the probe hung and was killed; its output:\n"
                                                                       << probe.out << "\nthe end of its errors:\n"
                                                                       << errors_end;
    EXPECT_EQ(probe.exit_status, lifetime_attack::expected_exit_code(cell))
            << lifetime_attack::meaning_of_exit(probe.exit_status) << "; the probe's output:\n"
            << probe.out << "\nthe end of its errors:\n"
            << errors_end;
    EXPECT_FALSE(client_test::has_sanitizer_report(probe.err)) << probe.err;
}

class LifetimeAttacks : public ::testing::TestWithParam<const char*> {};

TEST_P(LifetimeAttacks, EveryClientEndsAsPromised) {
    play(GetParam());
}

std::string cell_name(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    std::replace(name.begin(), name.end(), ':', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cells, LifetimeAttacks, ::testing::ValuesIn(lifetime_attack::CELLS), cell_name);

// The documented recovery, a handler that disconnects and connects again after an error, while
// the connect that made the failing connection is still in progress on another thread (a
// registration refused at once): the handler's connect makes a new connection. (It used to answer
// already_connected in about a third of the rounds, the other connect still counting as in
// progress, and leave the client disconnected with no connection and no error to act on.) The
// probe plays 20 rounds and counts the outcomes.
TEST(ReconnectDuringAnotherThreadsConnect, TheHandlersConnectMakesANewConnection) {
    play(lifetime_attack::RECONNECT_DURING_CONNECT);
}

}  // namespace
