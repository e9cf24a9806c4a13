#pragma once
// Bounded waits for tests. Every wait has a deadline; when it passes, the test fails with a
// message naming what it waited for, instead of hanging the suite.
//
// Time limits are generous and scaled by the TAVIK_TEST_TIME_SCALE environment variable (a
// positive number, 1 when unset), so that slow machines and emulators get longer waits.
//
// Thread-safety: the functions may be called from any thread; a failure is reported through
// GoogleTest, which is thread-safe on this platform.

#include <chrono>
#include <functional>
#include <string>

namespace tavik::test {

using Clock = std::chrono::steady_clock;

/// `base` multiplied by TAVIK_TEST_TIME_SCALE.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);

/// The default limit of a wait that should end almost at once on an idle machine: 30 s, scaled.
std::chrono::milliseconds generous_wait();

/// Now plus `wait`.
Clock::time_point deadline_after(std::chrono::milliseconds wait = generous_wait());

/// Calls `predicate` until it returns true or `deadline` passes, pausing briefly between calls.
/// Returns true as soon as the predicate holds; otherwise records a non-fatal failure
/// "timed out waiting for <what>" and returns false. The predicate is always called at least
/// once, and once more after the deadline.
bool wait_until(Clock::time_point deadline, const std::function<bool()>& predicate, const std::string& what);

/// The same, with a deadline `wait` from now.
bool wait_for(std::chrono::milliseconds wait, const std::function<bool()>& predicate, const std::string& what);

}  // namespace tavik::test
