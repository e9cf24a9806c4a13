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

/// The value of the sanitizer options variable `variable` in the test's own environment, with
/// `added` ("name=value" settings) after it.
inline std::string sanitizer_options_with(const char* variable, const std::string& added) {
    const char* const options = std::getenv(variable);
    const std::string given = options != nullptr ? options : "";
    return given + (given.empty() ? "" : ":") + added;
}

/// The test's own environment, but for one report of ThreadSanitizer that a probe ending the
/// process among running clients makes by design: a connection thread that had ended and was not
/// joined yet when the process ended (nothing at exit waits for a client's threads).
inline std::vector<std::string> environment_without_thread_leak_reports() {
    return tavik::test::environment_with(
            {{"TSAN_OPTIONS", sanitizer_options_with("TSAN_OPTIONS", "report_thread_leaks=0")}});
}

}  // namespace client_test
