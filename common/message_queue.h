#pragma once
// Unbounded first-in-first-out queue between any number of senders and receivers.
// No close, no size limit, no time-out: a receiver blocks until an item arrives.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace common { namespace details {

template <typename T>
class MessageQueue {
public:
    /// Appends the item and wakes one waiting receiver.
    void send(T item) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_condition.notify_one();
    }

    /// Takes the oldest item, blocking while the queue is empty.
    T receive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return !m_items.empty(); });
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

private:
    std::deque<T> m_items;
    std::mutex m_mutex;
    std::condition_variable_any m_condition;
};

}}  // namespace common::details
