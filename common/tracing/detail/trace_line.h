// Layout of trace lines, built on the calling thread:
//   <now ms> " " thread:<id> " " <domain>::<function> " " <tag>[ " " <text>]
// where a duration text is "<ms>.<µs, 3 digits>ms " (so it ends in a blank) and each
// tag is 8 characters ending in a blank.
#pragma once

#include <chrono>
#include <string>

namespace common::diagnostics::tracing::details {

constexpr const char ENTER_TAG[] = "[ENTER] ";
constexpr const char LEAVE_TAG[] = "[LEAVE] ";
constexpr const char TRACE_TAG[] = "[TRACE] ";

// Whole milliseconds, '.', microseconds within the millisecond in 3 digits, "ms ".
// Both divisions truncate toward zero: 1999999 ns gives "1.999ms ".
std::string duration_text(std::chrono::nanoseconds duration);

// "thread:" followed by the calling thread's id as the standard stream prints it.
std::string current_thread_text();

// A line without a text part (entry and untimed exit lines).
std::string decorate_output(const std::string& tag, const std::string& domain_prefix, const std::string& function);

// A line with a text part, which follows the tag after one more blank.
std::string decorate_output(const std::string& tag,
                            const std::string& domain_prefix,
                            const std::string& function,
                            const std::string& text);

}  // namespace common::diagnostics::tracing::details
