// The client lifetime table: every way a client ends (destroyed from another thread, from its own
// handler or from another client's handler, std::exit in its handler, main returning with the
// client a local, held by a global, or never destroyed) against what it is doing then (connected
// and idle, a handler call in progress, the handler inside a reconnecting connect, reconnecting
// with the server gone, reads in flight). Each cell runs the probe program in a process of its
// own against stand-ins of this test: the process must end within a bounded time, with the cell's
// exit code and no sanitizer report. The probe checks the rest and says what it checked
// (client_lifetime_probe.cpp); a failing cell shows its output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "standin_server/faults.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/client_lifetime_cells.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace client_lifetime {

// A cell's parameters print as their names.
void PrintTo(End end, std::ostream* out) { *out << name_of(end); }
void PrintTo(Activity activity, std::ostream* out) { *out << name_of(activity); }

}  // namespace client_lifetime

namespace {

using client_lifetime::Activity;
using client_lifetime::End;
using client_test::Standin;
using Cell = std::tuple<End, Activity>;

/// A fault of the stand-in: every request of `kind` is answered `delay_ms` late.
standin_server::FaultRule late(const std::string& kind, std::uint32_t delay_ms) {
    standin_server::FaultRule rule;
    rule.kind = kind;
    rule.times = 0;
    rule.action = standin_server::FaultAction::delay;
    rule.delay_ms = delay_ms;
    return rule;
}

/// The stand-in's part in the activity. (The server_gone activity's stand-in is stopped later.)
void prepare(Standin& standin, Activity activity) {
    // The goodbye is answered late: a destruction that joins the connection's threads takes that
    // long, so that one that leaves them running shows in the threads still there when it returns.
    standin.server().add_fault(late("DISCONNECT", 300));
    if (activity == Activity::handler_reconnecting) {
        client_test::drop_first_heartbeat(standin);
    } else if (activity == Activity::reads_in_flight) {
        // Every called read comes back late, so that the reads are still out when the end comes.
        standin.server().add_fault(late("GET_FIRST_CALLED_BLOCK", 500));
    }
}

class ClientLifetimeTable : public ::testing::TestWithParam<Cell> {};

TEST_P(ClientLifetimeTable, ProcessEndsAsPromised) {
    const End end = std::get<0>(GetParam());
    const Activity activity = std::get<1>(GetParam());
    tavik::test::TempFolder capture;
    Standin standin;
    prepare(standin, activity);
    std::vector<std::string> args{client_lifetime::name_of(end), client_lifetime::name_of(activity),
                                  standin.address()};
    // The second client has a stand-in of its own: it stays served when the first one's goes.
    std::unique_ptr<Standin> second;
    if (client_lifetime::has_second_client(end)) {
        second = std::make_unique<Standin>();
        args.push_back(second->address());
    }

    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    tavik::test::ChildProcess probe(LIFETIME_PROBE, args, options);
    if (activity == Activity::server_gone) {
        // The client is connected and idle once it has sent a heartbeat: then the server goes, and
        // every later request of the client times out. (A probe that failed before it came to that
        // shows in its exit.)
        standin.server().requests().wait_for_count("HEARTBEAT_PING", 1, tavik::test::scaled(std::chrono::seconds(10)));
        standin.server().stop();
    }
    const int status = probe.wait_exit(tavik::test::generous_wait());
    const std::string out = tavik::test::read_all(capture.path() / "stdout.txt");
    const std::string errors = tavik::test::read_all(capture.path() / "stderr.txt");

    ASSERT_NE(status, tavik::test::ChildProcess::TIMED_OUT) << "the probe hung and was killed; its output:\n"
                                                            << out << "\nerrors:\n" << errors;
    EXPECT_EQ(status, client_lifetime::expected_exit_code(end)) << "the probe's output:\n" << out << "\nerrors:\n"
                                                                 << errors;
    EXPECT_FALSE(client_test::has_sanitizer_report(errors)) << errors;
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
    return std::string(client_lifetime::name_of(std::get<0>(info.param))) + "_while_" +
           client_lifetime::name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cells, ClientLifetimeTable,
                         ::testing::Combine(::testing::ValuesIn(client_lifetime::ENDS),
                                            ::testing::ValuesIn(client_lifetime::ACTIVITIES)),
                         cell_name);

}  // namespace
