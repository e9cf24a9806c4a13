#pragma once
// Two small waiting primitives. Latch: waiters block until count_down has been called `count`
// times. Flag: a one-shot signal that wakes every waiter. Both are safe to share between threads
// (typically through a shared_ptr held by the waiter and by the jobs that count down).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace common { namespace synchronisation {

class Latch {
public:
    explicit Latch(std::uint64_t count);
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;
    /// Wakes one waiter, if any is left.
    ~Latch();

    /// Decrements a non-zero count and wakes every waiter when it reaches zero; at zero, nothing.
    void count_down();
    /// Blocks until the count is zero; returns at once when it already is.
    void wait() const;

private:
    std::uint64_t m_count;
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_condition;
};

/// One-shot signal: the first signal() wakes every waiter; later ones do nothing.
class Flag {
public:
    Flag() = default;
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

    void signal() { m_latch.count_down(); }
    /// Same as signal(): lets a flag stand wherever a latch of one is counted down.
    void count_down() { m_latch.count_down(); }
    /// Blocks until signalled.
    void wait() const { m_latch.wait(); }

private:
    Latch m_latch{1};
};

}}  // namespace common::synchronisation
