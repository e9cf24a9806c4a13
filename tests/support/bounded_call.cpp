/*
 * Runs the action on a second thread that fulfils a promise once it returns; the caller waits on
 * the future and ends the process if it is not ready in time.
 */
#include "tests/support/bounded_call.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace tavik::test {

void returns_within(std::chrono::milliseconds wait, const std::function<void()>& action, const std::string& what) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread caller([&] {
        action();
        returned.set_value();
    });
    if (done.wait_for(wait) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld ms\n", what.c_str(), static_cast<long long>(wait.count()));
        std::fflush(stderr);
        // _Exit runs no destructors, so the still-joinable thread is never destroyed.
        std::_Exit(EXIT_FAILURE);
    }
    caller.join();
}

}  // namespace tavik::test
