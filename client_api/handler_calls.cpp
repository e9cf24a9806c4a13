#include "client_api/handler_calls.h"

#include <gsl/gsl>

namespace tavik {

namespace {

// Calls of any client running on this thread. Trivially destructible: read also while the process
// exits.
thread_local int t_calls_running = 0;

}  // namespace

void HandlerCalls::run(std::uint64_t connection, const std::function<void()>& call) {
    std::lock_guard<std::mutex> one_at_a_time(m_mutex);
    // Decided only now: while this call waited for the one in progress, that call may have let
    // its connection go (a reconnect) or destroyed the client.
    if (m_closed || connection < m_first_kept) {
        return;
    }
    m_caller = std::this_thread::get_id();
    ++t_calls_running;
    const auto returned = gsl::finally([this] {
        --t_calls_running;
        m_caller = std::thread::id();
    });
    call();
}

void HandlerCalls::let_go_before(std::uint64_t connection) {
    std::uint64_t kept = m_first_kept.load();
    while (kept < connection && !m_first_kept.compare_exchange_weak(kept, connection)) {
    }
}

void HandlerCalls::wait_idle() {
    if (runs_on_this_thread()) {
        return;
    }
    std::lock_guard<std::mutex> call_in_progress_returned(m_mutex);
}

void HandlerCalls::close() {
    m_closed = true;
    wait_idle();
}

bool HandlerCalls::runs_on_this_thread() const { return m_caller == std::this_thread::get_id(); }

bool HandlerCalls::any_runs_on_this_thread() { return t_calls_running > 0; }

}  // namespace tavik
