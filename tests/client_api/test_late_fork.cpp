// A fork made while the process exits, after the shared library has been finalised, still runs
// the library's fork handlers: the child knows the client it inherited for the parent's and makes
// and connects a client of its own. The probe (late_fork_probe.cpp) runs in a process of its own,
// linked with the shared library, against a stand-in of this test, and says what it checked.
#include <gtest/gtest.h>

#include "tests/client_api/client_fixtures.h"
#include "tests/client_api/probe_verdict.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(LateFork, AForkAfterTheLibraryWasFinalisedAtExitRunsItsForkHandlers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports a thread the child's connect starts as leaked: the child inherits an "
                    "exit already past the handler that would join it";
#endif
    tavik::test::TempFolder capture;
    client_test::Standin standin;
    tavik::test::ProcessOptions options;
    options.capture_folder = capture.path();
    client_test::expect_probe_passed(tavik::test::run_program(LATE_FORK_PROBE, {standin.address()}, options));
}

}  // namespace
