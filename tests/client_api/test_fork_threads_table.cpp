// The fork-with-threads table: forks from a side thread amid library calls, from a state-change
// handler, of a child that forks again, in a loop while the parent streams reads, and while another
// thread makes the process's first client; some cells run with tracing on. Each cell
// runs the probe program in a process of its own against two stand-ins of this test (one of them
// slow to call reads, so that its clients' queues fill up): the probe must end within a bounded
// time with exit code 0 and no sanitizer report. The probe checks the rest and says what it
// checked (fork_threads_probe.cpp); a failing cell shows its output.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/fork_threads_cells.h"
#include "tests/client_api/probe_verdict.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace fork_threads {

// A cell prints as its name.
void PrintTo(Cell cell, std::ostream* out) { *out << name_of(cell); }

}  // namespace fork_threads

namespace {

using fork_threads::Cell;

/// Reads are ready a while after they came, and only a few are called at once.
standin_server::Scenario slow_scenario() {
    standin_server::Scenario scenario = standin_server::Scenario::standard();
    scenario.call_delay_ms = 300;
    scenario.max_reads_in_flight = 4;
    return scenario;
}

class ForkThreadsTable : public ::testing::TestWithParam<Cell> {};

TEST_P(ForkThreadsTable, ChildrenNeverHangAndTheParentGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes cannot follow these forks: a fork amid other threads' allocations "
                    "leaves the instrumented allocator's lock taken in the child, and ThreadSanitizer stops "
                    "at threads the child starts";
#endif
#ifdef TAVIK_TEST_EMULATOR
    GTEST_SKIP() << "the cross build's emulator can leave a lock of its own taken in a child forked while other "
                    "threads run, and the child then waits on it for ever (seen in three of these cells, never "
                    "natively; 7 of 10 children of a plain program forked while threads start threads hang there); "
                    "the fork table, whose forks come while the other threads wait, runs under it";
#endif
    tavik::test::TempFolder capture;
    tavik::test::TempFolder traces;
    client_test::Standin standin;
    client_test::Standin slow(slow_scenario());
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    if (fork_threads::traced(GetParam())) {
        const auto domains = traces.path() / "domains.txt";
        std::ofstream(domains.string()) << "tavik::TavikClientImpl trace_file\nbasecall_service::ReadBuffer trace_file\n";
        options.environment = tavik::test::environment_with(
                {{"QEL_BASECALL_TRACE_CONFIG", domains.string()}, {"QEL_BASECALL_TRACE_FOLDER", traces.path().string()}});
    }

    client_test::expect_probe_passed(tavik::test::run_program(
            FORK_THREADS_PROBE, {fork_threads::name_of(GetParam()), standin.address(), slow.address()}, options,
            tavik::test::generous_wait() * 6));
}

INSTANTIATE_TEST_SUITE_P(Cells, ForkThreadsTable, ::testing::ValuesIn(fork_threads::CELLS),
                         [](const ::testing::TestParamInfo<Cell>& info) { return fork_threads::name_of(info.param); });

}  // namespace
