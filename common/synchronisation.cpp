#include "common/synchronisation.h"

namespace common { namespace synchronisation {

Latch::Latch(std::uint64_t count) : m_count(count) {}

Latch::~Latch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_condition.notify_one();
}

void Latch::count_down() {
    // Waking under the lock: a released waiter may destroy the latch as soon as it can take the
    // mutex, so the condition variable must not be touched after the mutex is let go.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_count != 0 && --m_count == 0) {
        m_condition.notify_all();
    }
}

void Latch::wait() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_condition.wait(lock, [this] { return m_count == 0; });
}

}}  // namespace common::synchronisation
