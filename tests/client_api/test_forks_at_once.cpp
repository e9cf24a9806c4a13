// Threads that fork at the same moment, again and again, leave the parent whole: its warnings,
// its next fork and a disconnect come back at once. The probe (forks_at_once_probe.cpp) runs in a
// process of its own, linked with the shared library, against a stand-in of this test, and says
// what it checked.
#include <gtest/gtest.h>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/probe_verdict.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ForksAtOnce, LeaveTheParentsLoggingForksAndClientsPrompt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes cannot follow forks amid other threads' work: a fork amid other threads' "
                    "allocations leaves the instrumented allocator's lock taken in the child";
#endif
    tavik::test::TempFolder capture;
    client_test::Standin standin;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    client_test::expect_probe_passed(tavik::test::run_program(FORKS_AT_ONCE_PROBE, {standin.address()}, options));
}

}  // namespace
