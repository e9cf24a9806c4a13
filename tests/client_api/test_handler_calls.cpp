// The handler calls of one client: one at a time, dropped once their connection is let go or the
// calls are closed (decided when a call would start, so also for a call that waited for the one in
// progress), and waited for by any thread but the one running a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "client_api/handler_calls.h"
#include "tests/support/wait.h"

namespace {

using tavik::HandlerCalls;

/// A call in progress on a thread of its own, held until released.
class HeldCall {
public:
    HeldCall(HandlerCalls& calls, std::uint64_t connection, std::function<void()> inside = [] {})
        : m_thread([this, &calls, connection, inside = std::move(inside)] {
              calls.run(connection, [&] {
                  inside();
                  m_entered.set_value();
                  m_release.get_future().wait();
              });
          }) {
        EXPECT_EQ(m_entered_future.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;
    ~HeldCall() {
        release();
        m_thread.join();
    }

    void release() {
        if (!m_released.exchange(true)) {
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_entered;
    std::future<void> m_entered_future = m_entered.get_future();
    std::promise<void> m_release;
    std::atomic<bool> m_released{false};
    std::thread m_thread;
};

/// Runs a call of `connection` on a thread of its own; the future tells whether it ran.
std::future<bool> run_async(HandlerCalls& calls, std::uint64_t connection) {
    return std::async(std::launch::async, [&calls, connection] {
        bool ran = false;
        calls.run(connection, [&] { ran = true; });
        return ran;
    });
}

TEST(HandlerCalls, RunOneAtATimeAndKnowTheirThread) {
    HandlerCalls calls;
    EXPECT_FALSE(calls.runs_on_this_thread());
    bool inside = false;
    calls.run(1, [&] { inside = calls.runs_on_this_thread(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(calls.runs_on_this_thread());

    // A call in progress on another thread is not this thread's; another client's call on this
    // thread is not this client's.
    HandlerCalls other;
    {
        HeldCall held(calls, 1);
        EXPECT_FALSE(calls.runs_on_this_thread());
    }
    other.run(1, [&] { inside = calls.runs_on_this_thread(); });
    EXPECT_FALSE(inside);

    // A second call of the same client waits for the one in progress.
    HeldCall first(calls, 1);
    std::future<bool> second = run_async(calls, 1);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first.release();
    ASSERT_EQ(second.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    EXPECT_TRUE(second.get());
}

// A call that waited for the one in progress is dropped when that call lets its connection go;
// calls of later connections still run.
TEST(HandlerCalls, ACallOfAConnectionLetGoWhileItWaitedIsDropped) {
    HandlerCalls calls;
    std::future<bool> waiting;
    std::future<bool> of_successor;
    {
        HeldCall reconnecting(calls, 2);
        waiting = run_async(calls, 2);
        of_successor = run_async(calls, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both wait for the held call
        calls.let_go_before(3);
    }
    ASSERT_EQ(waiting.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    ASSERT_EQ(of_successor.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(of_successor.get());

    // Letting go is never undone by an older number.
    calls.let_go_before(1);
    EXPECT_FALSE(run_async(calls, 2).get());
    EXPECT_TRUE(run_async(calls, 3).get());
}

// Closing from another thread returns only once the call in progress has returned; closing from
// within a call returns at once. Either way no call starts afterwards.
TEST(HandlerCalls, CloseWaitsForTheCallInProgressUnlessItRunsIt) {
    HandlerCalls calls;
    std::atomic<bool> call_returned{false};
    std::future<void> closed;
    {
        HeldCall held(calls, 1);
        closed = std::async(std::launch::async, [&] {
            calls.close();
            EXPECT_TRUE(call_returned.load()) << "close returned while a call ran";
        });
        EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        call_returned = true;
    }
    ASSERT_EQ(closed.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    EXPECT_FALSE(run_async(calls, 1).get());

    HandlerCalls own;
    std::future<bool> later;
    own.run(1, [&] {
        own.close();  // would deadlock if it waited for itself
        own.wait_idle();
        later = run_async(own, 1);
    });
    ASSERT_EQ(later.wait_for(tavik::test::generous_wait()), std::future_status::ready);
    EXPECT_FALSE(later.get());
}

}  // namespace
