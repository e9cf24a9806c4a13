// Trace of one operation: an entry line when made, an exit line when destroyed, and
// message lines in between, all in the domain of its context.
//
// Thread-safety: a Trace belongs to the thread that made it; its context is shared.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/tracing/trace_context.h"

namespace common::diagnostics::tracing {

class Trace {
public:
    // Writes the entry line of `function`. When `timed`, the exit line and timed
    // messages carry the time elapsed since construction.
    Trace(std::shared_ptr<details::TraceContext> context, std::string function, bool timed);
    // Writes the exit line, with the elapsed time when timed.
    ~Trace();

    // A moved-from Trace writes no exit line, so a scope is closed exactly once.
    Trace(Trace&& other) noexcept;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    Trace& operator=(Trace&&) = delete;

    // One message line under the scope's function name.
    void message(const std::string& text);
    // The same with a text built only when the domain is enabled.
    void message(std::function<std::string()> text);
    // A message followed by the elapsed time when timed; a plain message otherwise.
    void timed_message(const std::string& text);

private:
    details::TraceContext::Elapsed elapsed() const;

    std::shared_ptr<details::TraceContext> m_context;
    std::string m_function;
    bool m_timed;
    std::chrono::system_clock::time_point m_start;
};

}  // namespace common::diagnostics::tracing
