#pragma once
// Time limits of the engine's tests, in one place. Every wait is bounded by one of these; they
// are generous because the machine is shared, and the waits stretch with TAVIK_TEST_TIME_SCALE
// for slow machines and emulators.

#include <chrono>
#include <cstdint>

#include "tests/support/wait.h"

namespace engine_test {

/// Per-poll time-out of exchanges that must succeed (an exchange waits up to four polls).
constexpr uint32_t POLL_TIMEOUT_MS = 2500;
/// Per-poll time-out of connections on which the stand-in server leaves one request unanswered
/// on purpose: short, to keep the wait for that reply short, yet long enough for the exchanges
/// before it to succeed (stretched: under ThreadSanitizer the first exchange of a process can
/// stall for seconds on a busy machine).
inline uint32_t silent_poll_timeout_ms() {
    return static_cast<uint32_t>(tavik::test::scaled(std::chrono::milliseconds(750)).count());
}
/// Longest wait for an event another thread produces (a notification, a logged request).
inline std::chrono::milliseconds event_wait() { return tavik::test::generous_wait(); }
/// Allowed lateness of a load poll beyond its 500 ms pause.
inline std::chrono::milliseconds load_poll_slack() { return tavik::test::scaled(std::chrono::seconds(3)); }

}  // namespace engine_test
