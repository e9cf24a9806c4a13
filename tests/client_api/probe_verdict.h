#pragma once
// The verdict on a probe program that a test ran in a process of its own: it must have ended in
// time, with the expected exit code and no sanitizer report. Every failure shows what the probe
// said, which tells what it checked and where it stopped.
//
// Thread-safety: call from the test's own thread (it records failures).

#include <gtest/gtest.h>

#include "tests/client_api/sanitizer_report.h"
#include "tests/support/process.h"

namespace client_test {

/// Fails the running test unless `probe` ended within its wait with `expected`, reporting nothing.
inline void expect_probe_passed(const tavik::test::ProcessResult& probe, int expected = 0) {
    if (probe.exit_status == tavik::test::ChildProcess::TIMED_OUT) {
        ADD_FAILURE() << "the probe hung and was killed; its output:\n" << probe.out << "\nerrors:\n" << probe.err;
        return;
    }
    EXPECT_EQ(probe.exit_status, expected) << "the probe's output:\n" << probe.out << "\nerrors:\n" << probe.err;
    EXPECT_FALSE(has_sanitizer_report(probe.err)) << probe.err;
}

}  // namespace client_test
