#include "standin_server/request_log.h"

#include <algorithm>

namespace standin_server {

void RequestLog::append(LoggedRequest entry) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    m_changed.notify_all();
}

std::vector<LoggedRequest> RequestLog::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::vector<LoggedRequest> RequestLog::entries_of(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LoggedRequest> result;
    std::copy_if(m_entries.begin(), m_entries.end(), std::back_inserter(result),
                 [&](const LoggedRequest& entry) { return entry.kind == kind; });
    return result;
}

std::size_t RequestLog::count(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                                  [&](const LoggedRequest& entry) { return entry.kind == kind; }));
}

void RequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

bool RequestLog::wait_until(const std::function<bool(const std::vector<LoggedRequest>&)>& predicate,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested first and after every wakeup, spurious ones included; at timeout its
    // last result is returned, so a condition already true returns at once.
    return m_changed.wait_for(lock, timeout, [&] { return predicate(m_entries); });
}

bool RequestLog::wait_for_count(const std::string& kind, std::size_t n, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&](const std::vector<LoggedRequest>& entries) {
            return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const LoggedRequest& e) {
                       return e.kind == kind;
                   })) >= n;
        },
        timeout);
}

}  // namespace standin_server
