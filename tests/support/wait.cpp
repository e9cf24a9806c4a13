/*
 * Scales time limits by a factor that is read from the environment once. wait_until polls a
 * predicate every 5 ms until a deadline and records a GoogleTest failure on timeout.
 */
#include "tests/support/wait.h"

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tavik::test {

namespace {
constexpr auto PAUSE = std::chrono::milliseconds(5);
constexpr auto DEFAULT_WAIT = std::chrono::seconds(30);
constexpr char SCALE_VARIABLE[] = "TAVIK_TEST_TIME_SCALE";

double time_scale() {
    const char* text = std::getenv(SCALE_VARIABLE);
    if (text == nullptr) {
        return 1.0;
    }
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // Unset, unparsable, zero or negative values give 1. "2.5" gives 2.5, "abc" gives 1 because
    // strtod consumes nothing, and "2x" gives 2.
    return end != text && scale > 0 ? scale : 1.0;
}
}  // namespace

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    // The static is read on the first call only; later changes to the variable are ignored.
    static const double scale = time_scale();
    // 30000 ms at scale 2.5 gives 75000 ms; the fraction of a millisecond is truncated.
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base.count() * scale));
}

std::chrono::milliseconds generous_wait() {
    return scaled(DEFAULT_WAIT);
}

Clock::time_point deadline_after(std::chrono::milliseconds wait) {
    return Clock::now() + wait;
}

bool wait_until(Clock::time_point deadline, const std::function<bool()>& predicate, const std::string& what) {
    for (;;) {
        // Read the clock before the predicate, so a predicate that turns true late still counts.
        const bool last_chance = Clock::now() >= deadline;
        if (predicate()) {
            return true;
        }
        // A deadline already past still gets one predicate call.
        if (last_chance) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return false;
        }
        std::this_thread::sleep_for(PAUSE);
    }
}

bool wait_for(std::chrono::milliseconds wait, const std::function<bool()>& predicate, const std::string& what) {
    return wait_until(deadline_after(wait), predicate, what);
}

}  // namespace tavik::test
