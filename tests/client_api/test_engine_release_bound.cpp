// Connections let go in a handler end each on a thread of their own: one that waits out its
// reconnect window on its way out (client X's, its server gone) holds up the end of no other.
// Meanwhile client Y, whose server refuses every registration, reconnects from its handler every
// 100 ms; the threads and descriptors of the process stay bounded by the connections really
// still ending, and so does the memory it reserves (each release thread is joined, its stack
// freed), and the process exits with X's connection still ending. The probe program
// plays it in a process of its own (engine_release_bound_probe.cpp) against this test's
// stand-ins, and checks the bounds; the process must end within a bounded time, with exit code 0
// and no sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "standin_server/faults.h"
#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace {

using client_test::Standin;

/// How long the probe samples its threads and descriptors while Y reconnects.
constexpr std::chrono::milliseconds RUN{15000};

TEST(EngineReleaseBound, ConnectionsLetGoInHandlersEndWhileAnotherWaitsOutItsReconnectWindow) {
    tavik::test::TempFolder capture;
    Standin x_server;
    Standin y_server;
    // Y's server refuses every registration: each attempt of Y ends in an error at once.
    standin_server::FaultRule refuse;
    refuse.kind = "CONNECT";
    refuse.times = 0;
    refuse.action = standin_server::FaultAction::bad_request;
    refuse.text = "not now";
    y_server.server().add_fault(refuse);

    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    tavik::test::ChildProcess probe(ENGINE_RELEASE_BOUND_PROBE,
                                    {x_server.address(), y_server.address(), std::to_string(RUN.count())}, options);
    // X is connected and idle once it has sent a heartbeat: then its server goes, and X's worker
    // goes on trying for the rest of its reconnect window. (A probe that failed before it came to
    // that shows in its exit.)
    x_server.server().requests().wait_for_count("HEARTBEAT_PING", 1, tavik::test::scaled(std::chrono::seconds(10)));
    x_server.server().stop();
    const int status = probe.wait_exit(RUN + tavik::test::generous_wait());
    const std::string out = tavik::test::read_all(capture.path() / "stdout.txt");
    const std::string errors = tavik::test::read_all(capture.path() / "stderr.txt");

    // Y's connection errors are logged on standard error, hundreds of them: the end tells why it
    // stopped.
    const std::string errors_end = errors.substr(errors.size() - std::min<std::size_t>(errors.size(), 4000));
    ASSERT_NE(status, tavik::test::ChildProcess::TIMED_OUT) << "the probe hung and was killed; its output:\n"
                                                            << out << "\nthe end of its errors:\n" << errors_end;
    EXPECT_EQ(status, 0) << "the probe's output:\n" << out << "\nthe end of its errors:\n" << errors_end;
    EXPECT_FALSE(client_test::has_sanitizer_report(errors)) << errors;
}

}  // namespace
