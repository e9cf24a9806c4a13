#pragma once
// Whether a program the test ran reported a sanitizer finding on its standard error: tests that
// run a probe in a child process judge its exit by its code and by this.
//
// Thread-safety: a pure function.

#include <string>

namespace client_test {

/// Whether a sanitizer reported in `errors` (each report line names its sanitizer so; undefined
/// behaviour is reported as a runtime error).
inline bool has_sanitizer_report(const std::string& errors) {
    return errors.find("Sanitizer: ") != std::string::npos || errors.find("runtime error: ") != std::string::npos;
}

}  // namespace client_test
