/*
 * Checks Latch and Flag from the synchronisation helpers. A latch releases its waiters once its
 * count reaches zero, and count downs past zero change nothing. A Flag is a one-shot signal: it
 * wakes every waiter, stays set afterwards, counts down like a latch of one, and may be destroyed
 * by the waiter the moment it is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/synchronisation.h"

namespace {

using common::synchronisation::Flag;
using common::synchronisation::Latch;

TEST(Latch, ZeroCountReturnsAtOnce) {
    Latch latch(0);
    latch.wait();
    latch.count_down();  // stays at zero
    latch.wait();
}

TEST(Latch, ReleasesWaitersOnlyAfterTheLastCountDown) {
    constexpr int counters = 4;
    Latch latch(counters);
    std::atomic<int> counted{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < counters; ++i) {
        threads.emplace_back([&] {
            counted.fetch_add(1);
            latch.count_down();
        });
    }
    // The wait returns only after all four count downs, each of which follows its increment, so
    // counted is 4 here.
    latch.wait();
    EXPECT_EQ(counters, counted.load());
    for (auto& t : threads) {
        t.join();
    }
}

TEST(Latch, ExtraCountDownsDoNothing) {
    Latch latch(1);
    latch.count_down();
    latch.count_down();
    latch.wait();
}

TEST(Flag, SignalWakesEveryWaiter) {
    Flag flag;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            flag.wait();
            woken.fetch_add(1);
        });
    }
    flag.signal();
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(3, woken.load());
    flag.signal();  // later signals change nothing
    flag.wait();
}

TEST(Flag, WaiterMayDestroyTheFlagAsSoonAsItIsReleased) {
    // The waiter owns the flag; the signalling thread must not touch it once the waiter is free.
    for (int round = 0; round < 200; ++round) {
        // Repeated rounds make it more likely that a signaller still touching the flag after
        // waking the waiter would be caught. The flag is freed before the signaller is joined.
        auto flag = std::make_unique<Flag>();
        std::thread signaller([raw = flag.get()] { raw->signal(); });
        flag->wait();
        flag.reset();
        signaller.join();
    }
}

TEST(Flag, CountDownSignalsLikeALatchOfOne) {
    Flag flag;
    std::thread t([&] { flag.count_down(); });
    flag.wait();
    t.join();
}

}  // namespace
