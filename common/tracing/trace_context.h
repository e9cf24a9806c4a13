// The per-domain trace sink. A domain resolves once to either an enabled context,
// which formats lines on the calling thread and hands them to the tracing worker,
// or the shared disabled context, which drops everything.
//
// Thread-safety: every operation may be called from any thread at any time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace common::diagnostics::tracing::details {

class TraceContext {
public:
    using Elapsed = std::chrono::nanoseconds;

    // A scope named `function` begins.
    virtual void write_entry(const std::string& function) = 0;
    // An untimed scope ends.
    virtual void write_exit(const std::string& function) = 0;
    // A timed scope ends `elapsed` after it began.
    virtual void write_exit(const std::string& function, Elapsed elapsed) = 0;
    // One message line inside the scope.
    virtual void write_message(const std::string& function, const std::string& text) = 0;
    // One message line whose text is built (on the calling thread) only by an enabled
    // context; an empty `text` then throws std::bad_function_call.
    virtual void write_message(const std::string& function, std::function<std::string()> text) = 0;
    // One message line followed by the time elapsed since the scope began.
    virtual void write_message(const std::string& function, const std::string& text, Elapsed elapsed) = 0;
    // True when this context writes anything; lets callers skip building costly texts.
    virtual bool is_active() const = 0;

    virtual ~TraceContext() = default;
};

}  // namespace common::diagnostics::tracing::details
