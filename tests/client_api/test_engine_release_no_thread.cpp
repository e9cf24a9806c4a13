// A connection let go in a handler ends on a thread made for it; when no thread can be made, the
// thread that joins those threads ends it instead, and that thread runs while a client is connected.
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
#include "tests/client_api/probe_verdict.h"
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
    client_test::expect_probe_passed(tavik::test::run_program(
            ENGINE_RELEASE_NO_THREAD_PROBE, {first.address(), second.address()}, options, probe_wait()));
}

}  // namespace
