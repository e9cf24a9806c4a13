/*
 * Builds one operation's trace through its context: the constructor writes the entry line, the
 * destructor writes the exit line, and messages go between them. A timed Trace records its start
 * on the system clock, so the exit line and timed messages carry the time since construction.
 * Moving a Trace passes its context on and empties it in the source.
 */
#include "common/tracing/trace_scope.h"

#include <utility>

namespace common::diagnostics::tracing {

// An untimed Trace keeps a default start; elapsed() is reached only when m_timed is set, so that
// start is never read.
Trace::Trace(std::shared_ptr<details::TraceContext> context, std::string function, bool timed)
        : m_context(std::move(context)),
          m_function(std::move(function)),
          m_timed(timed),
          m_start(timed ? std::chrono::system_clock::now() : std::chrono::system_clock::time_point{}) {
    m_context->write_entry(m_function);
}

Trace::Trace(Trace&& other) noexcept
        : m_context(std::move(other.m_context)),
          m_function(std::move(other.m_function)),
          m_timed(other.m_timed),
          m_start(other.m_start) {}

Trace::~Trace() {
    // A moved-from std::shared_ptr is empty, so a moved-from Trace returns here and writes no
    // second exit line for the same scope.
    if (!m_context) {
        return;
    }
    if (m_timed) {
        m_context->write_exit(m_function, elapsed());
    } else {
        m_context->write_exit(m_function);
    }
}

void Trace::message(const std::string& text) {
    m_context->write_message(m_function, text);
}

void Trace::message(std::function<std::string()> text) {
    m_context->write_message(m_function, std::move(text));
}

void Trace::timed_message(const std::string& text) {
    if (m_timed) {
        m_context->write_message(m_function, text, elapsed());
    } else {
        m_context->write_message(m_function, text);
    }
}

details::TraceContext::Elapsed Trace::elapsed() const {
    return std::chrono::duration_cast<details::TraceContext::Elapsed>(std::chrono::system_clock::now() - m_start);
}

}  // namespace common::diagnostics::tracing
