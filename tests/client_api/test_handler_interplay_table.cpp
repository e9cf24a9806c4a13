// The handler interplay table: the state-change handlers of two clients, both in their calls for
// their clients' errors at once, act on each other's clients: what A's handler does to B
// (reconnect, disconnect, finish, pass reads, query its status, destroy it, or supervise a pool
// of clients that it shares with a third one) against what B's handler does to A meanwhile (the
// same, or nothing). A thread that runs a handler call never waits for another client's handler
// call nor for the end of a thread that runs one, but to destroy that client; so every cell ends,
// but the one where both handlers destroy each other's clients (documented to wait for each
// other: left out). Each cell runs the probe program in a process of its own against a stand-in
// per client: the process must end within a bounded time, with exit code 0 and no sanitizer
// report. The probe checks the rest and says what it checked (handler_interplay_probe.cpp); a
// failing cell shows its output.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/handler_interplay_cells.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace handler_interplay {

// A cell's parameters print as their names.
void PrintTo(Act act, std::ostream* out) { *out << name_of(act); }

}  // namespace handler_interplay

namespace {

using handler_interplay::Act;
using client_test::Standin;
using Cell = std::tuple<Act, Act>;

/// Plays A's `row` against B's `column` in the probe, each client against a stand-in of its own
/// that leaves its first heartbeat unanswered, and checks how the probe ended.
void play(Act row, Act column) {
    std::vector<std::unique_ptr<Standin>> standins;
    std::vector<std::string> args{handler_interplay::name_of(row), handler_interplay::name_of(column)};
    for (int i = 0; i < handler_interplay::clients_of(row, column); ++i) {
        standins.push_back(std::make_unique<Standin>());
        client_test::drop_first_heartbeat(*standins.back());
        args.push_back(standins.back()->address());
    }
    tavik::test::TempFolder capture;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    const tavik::test::ProcessResult probe =
            tavik::test::run_program(HANDLER_INTERPLAY_PROBE, args, options, tavik::test::generous_wait());

    ASSERT_NE(probe.exit_status, tavik::test::ChildProcess::TIMED_OUT)
            << "the probe hung and was killed; its output:\n" << probe.out << "\nerrors:\n" << probe.err;
    EXPECT_EQ(probe.exit_status, 0) << handler_interplay::meaning_of_exit(probe.exit_status)
                                    << "; the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
    EXPECT_FALSE(client_test::has_sanitizer_report(probe.err)) << probe.err;
}

std::vector<Cell> table() {
    std::vector<Cell> cells;
    for (const Act row : handler_interplay::ROWS) {
        for (const Act column : handler_interplay::COLUMNS) {
            if (handler_interplay::is_playable(row, column)) {
                cells.emplace_back(row, column);
            }
        }
    }
    return cells;
}

class HandlerInterplayTable : public ::testing::TestWithParam<Cell> {};

TEST_P(HandlerInterplayTable, EveryHandlerComesBackAndEveryThreadEnds) {
    play(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(handler_interplay::name_of(std::get<0>(info.param))) + "_while_" +
           handler_interplay::name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cells, HandlerInterplayTable, ::testing::ValuesIn(table()), cell_name);

// The table has 7 rows and 7 columns, all but the cell of two destructions.
TEST(HandlerInterplay, TheTableHasEveryCellButTwoDestructions) { EXPECT_EQ(table().size(), 48u); }

// One supervisor handler shared by every client of a pool of three, all going into error at once:
// each of its calls reconnects every client of the pool, its own first, while the others do the
// same.
TEST(HandlerInterplay, ASupervisorSharedByAPoolOfThreeReconnectsEveryClient) {
    play(Act::supervise, Act::supervise);
}

}  // namespace
