#pragma once
// Whether a program the test ran reported a sanitizer finding on its standard error: tests that
// run a probe in a child process judge its exit by its code and by this.
//
// Thread-safety: pure functions, but for reading the environment.

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace client_test {

/// Whether a sanitizer reported in `errors` (each report line names its sanitizer so; undefined
/// behaviour is reported as a runtime error).
inline bool has_sanitizer_report(const std::string& errors) {
    return errors.find("Sanitizer: ") != std::string::npos || errors.find("runtime error: ") != std::string::npos;
}

/// The test's own environment with `added` (ThreadSanitizer's "name=value" settings) after the
/// TSAN_OPTIONS it has.
inline std::vector<std::string> environment_with_tsan_options(const std::string& added) {
    const char* const options = std::getenv("TSAN_OPTIONS");
    const std::string given = options != nullptr ? options : "";
    return tavik::test::environment_with({{"TSAN_OPTIONS", given + (given.empty() ? "" : ":") + added}});
}

/// The test's own environment, but for one report of ThreadSanitizer that a probe ending the
/// process among running clients makes by design: a connection thread that had ended and was not
/// joined yet when the process ended (nothing at exit waits for a client's threads).
inline std::vector<std::string> environment_without_thread_leak_reports() {
    return environment_with_tsan_options("report_thread_leaks=0");
}

}  // namespace client_test
