#include "common/logging/record_gate.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/log/core/core.hpp>
#include <boost/log/detail/thread_id.hpp>
#include <boost/log/sources/severity_feature.hpp>

namespace common { namespace logging { namespace detail {
namespace {

// Sequentially consistent, both: a record either sees the gate closed, or is counted before
// the closing exit looks at the count.
std::atomic<bool> g_closed{false};
std::atomic<unsigned long> g_records_in_flight{0};
// This thread's share of them: an exit called while building a record does not wait for it.
thread_local unsigned long t_records_here = 0;

void close_gate() {
    g_closed.store(true);
    const auto deadline = std::chrono::steady_clock::now() + RECORDS_EXIT_WAIT;
    while (g_records_in_flight.load() > t_records_here && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

void close_records_at_exit() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // The logging library makes its static objects on first use and destroys them in the
        // reverse order at exit: made now, before the handler is registered, they are
        // destroyed only after it has closed the gate.
        boost::log::core::get();
        boost::log::sources::aux::get_severity_level();
        boost::log::aux::this_thread::get_id();
        std::atexit(close_gate);
    });
}

RecordPass::RecordPass() {
    g_records_in_flight.fetch_add(1);
    m_admitted = !g_closed.load() && !common::forked_amid_holds();
    if (m_admitted) {
        ++t_records_here;
    } else {
        g_records_in_flight.fetch_sub(1);
        m_fork_hold.end();
    }
}

RecordPass::RecordPass(RecordPass&& other) noexcept
        : m_fork_hold(std::move(other.m_fork_hold)), m_admitted(other.m_admitted) {
    other.m_admitted = false;
}

RecordPass::~RecordPass() {
    if (m_admitted) {
        --t_records_here;
        g_records_in_flight.fetch_sub(1);
    }
}

void count_records_in_child() noexcept { g_records_in_flight.store(t_records_here); }

}}}  // namespace common::logging::detail
