// A connection let go in a handler ends on a thread made for it; when no thread can be made, the
// thread that joins those threads ends it instead, and that thread runs from the first client on.
// A handler destroys its own client while thread creation is refused on its thread, the process's
// first release: the process goes on, the client's connection still ends, a second client's
// release goes as usual, and main returns normally. The probe program plays it in a process of its
// own (engine_release_no_thread_probe.cpp) against this test's stand-ins, and checks that the
// connections end; the process must end within a bounded time, with exit code 0 and no sanitizer
// report.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/heartbeat_error.h"
#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_refusal.h"
#include "tests/support/wait.h"

namespace {

using client_test::Standin;

/// How long the probe may take: longer than its own waits (four steps of 20 s, stretched alike),
/// so that a probe that gives up says why.
std::chrono::milliseconds probe_wait() { return tavik::test::scaled(std::chrono::seconds(100)); }

TEST(EngineReleaseNoThread, HandlerDestroyingItsClientWhileNoThreadCanBeMadeEndsItsConnection) {
    if (!tavik::test::new_threads_can_be_refused()) {
        GTEST_SKIP() << "thread creation cannot be refused here: system calls cannot be filtered (as under "
                        "the cross build's emulator)";
    }
    tavik::test::TempFolder capture;
    // Each client goes into error at its first heartbeat, and its handler destroys it then.
    Standin first;
    Standin second;
    client_test::drop_first_heartbeat(first);
    client_test::drop_first_heartbeat(second);

    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    const tavik::test::ProcessResult probe = tavik::test::run_program(
            ENGINE_RELEASE_NO_THREAD_PROBE, {first.address(), second.address()}, options, probe_wait());

    ASSERT_NE(probe.exit_status, tavik::test::ChildProcess::TIMED_OUT)
            << "the probe hung and was killed; its output:\n" << probe.out << "\nerrors:\n" << probe.err;
    EXPECT_EQ(probe.exit_status, 0) << "the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
    EXPECT_FALSE(client_test::has_sanitizer_report(probe.err)) << probe.err;
}

}  // namespace
