#pragma once
// A call that must return within a bound, such as a destructor that could hang. A hung call
// cannot be abandoned (what it uses lives on this test's stack), and waiting for it would hang the
// suite until the test's time limit; so the test program ends at once with a failure instead.
//
// Thread-safety: may be called from any thread.

#include <chrono>
#include <functional>
#include <string>

namespace tavik::test {

/// Runs `action` on a thread of its own and waits up to `wait` for it to return. When it has not
/// by then, writes "<what> did not return within <N> ms" to the standard error and ends the
/// program with exit status 1.
void returns_within(std::chrono::milliseconds wait, const std::function<void()>& action, const std::string& what);

}  // namespace tavik::test
