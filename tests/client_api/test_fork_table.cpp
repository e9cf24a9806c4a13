// The fork table: a process that has made a client forks while the client is in one of several
// states (never connected, idle, reads in flight, a slow handler call in progress), and the child
// returns from main or calls std::exit with the client alive, destroys it, calls it, or uses a
// client of its own. Each cell runs the probe program in a process of its own against a stand-in
// of this test: the process (the parent, after waiting for the child within a bound) must end
// within a bounded time with exit code 0 and no sanitizer report. The probe checks the rest and
// says what it checked (fork_probe.cpp); a failing cell shows its output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "standin_server/faults.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/fork_cells.h"
#include "tests/client_api/probe_verdict.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace fork_cells {

// A cell's parameters print as their names.
void PrintTo(Inherited inherited, std::ostream* out) { *out << name_of(inherited); }
void PrintTo(Child child, std::ostream* out) { *out << name_of(child); }

}  // namespace fork_cells

namespace {

using fork_cells::Child;
using fork_cells::Inherited;
using Cell = std::tuple<Inherited, Child>;

class ForkTable : public ::testing::TestWithParam<Cell> {};

TEST_P(ForkTable, ChildNeverHangsAndParentGoesOn) {
#if defined(__SANITIZE_THREAD__)
    if (std::get<1>(GetParam()) == Child::uses_its_own) {
        GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in the child of a process that had "
                        "threads: it takes their ids for those of the parent's threads, still listed, and stops";
    }
#endif
    tavik::test::TempFolder capture;
    client_test::Standin standin;
    if (std::get<0>(GetParam()) == Inherited::reads_in_flight) {
        // The first called read comes late: the reads are still out when the parent forks.
        standin_server::FaultRule late;
        late.kind = "GET_FIRST_CALLED_BLOCK";
        late.action = standin_server::FaultAction::delay;
        late.delay_ms = static_cast<std::uint32_t>(tavik::test::scaled(std::chrono::milliseconds(1500)).count());
        standin.server().add_fault(late);
    }
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    // The child of a ThreadSanitizer process may start threads (a client ending its connection):
    // let it (the runtime's default is to end such a child). The parent's threads that the
    // sanitizers list in the child never ran there: their not being joined is no finding, and
    // neither is memory that only they refer to, which a leak check in the child would count as
    // lost.
    using client_test::sanitizer_options_with;
    options.environment = tavik::test::environment_with(
            {{"TSAN_OPTIONS", sanitizer_options_with("TSAN_OPTIONS", "die_after_fork=0:report_thread_leaks=0")},
             {"ASAN_OPTIONS", sanitizer_options_with("ASAN_OPTIONS", "detect_leaks=0")}});
    client_test::expect_probe_passed(tavik::test::run_program(
            FORK_PROBE,
            {fork_cells::name_of(std::get<0>(GetParam())), fork_cells::name_of(std::get<1>(GetParam())),
             standin.address()},
            options, tavik::test::generous_wait() * 3));
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(fork_cells::name_of(std::get<0>(info.param))) + "_then_child_" +
           fork_cells::name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cells, ForkTable,
                         ::testing::Combine(::testing::ValuesIn(fork_cells::INHERITED),
                                            ::testing::ValuesIn(fork_cells::CHILDREN)),
                         cell_name);

}  // namespace
