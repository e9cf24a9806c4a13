#pragma once
// Test helper: a change handler for a ClientConnectionState that records every notification it
// receives, so tests can wait (bounded) for them and check their order and snapshots.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "basecall_client/client_connection_state.h"

namespace engine_test {

struct Notification {
    basecall_service::ClientStatus previous;
    basecall_service::ClientStatus status;     // the snapshot's
    basecall_service::ErrorState error_state;  // the snapshot's
};

class NotificationLog {
public:
    /// A handler that records into this log, which must outlive the state it is registered on.
    basecall_service::ClientConnectionState::ChangeHandler handler() {
        return [this](basecall_service::ClientStatus previous,
                      std::shared_ptr<basecall_service::ClientConnectionStateSnapshot> snapshot) {
            record({previous, snapshot->get_status(), snapshot->get_error_state()});
        };
    }

    void record(Notification notification) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(notification));
        m_changed.notify_all();
    }

    /// Waits until at least `count` notifications arrived or `timeout` passed; answers whether
    /// they did.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
    }

    std::vector<Notification> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    /// The new statuses, in order of arrival.
    std::vector<basecall_service::ClientStatus> statuses() const {
        std::vector<basecall_service::ClientStatus> result;
        for (const Notification& entry : entries()) {
            result.push_back(entry.status);
        }
        return result;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Notification> m_entries;
};

}  // namespace engine_test
