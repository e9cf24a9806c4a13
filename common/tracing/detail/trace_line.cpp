/*
 * Builds trace lines as text: a timestamp, the calling thread's id, the domain-qualified function
 * and a tag, optionally followed by a text part.
 */
#include "common/tracing/detail/trace_line.h"

#include <iomanip>
#include <sstream>
#include <thread>

namespace common::diagnostics::tracing::details {

// For 1234567 ns, 1234567/1000000 gives 1 and (1234567/1000)%1000 gives 234, so the result is
// "1.234ms ". For 5000 ns it is "0.005ms ". setw covers only the next output, so the milliseconds
// are not padded.
std::string duration_text(std::chrono::nanoseconds duration) {
    const auto nanoseconds = duration.count();
    std::ostringstream text;
    text << nanoseconds / 1000000 << '.' << std::setw(3) << std::setfill('0') << (nanoseconds / 1000) % 1000
         << "ms ";
    return text.str();
}

std::string current_thread_text() {
    std::ostringstream text;
    text << "thread:" << std::this_thread::get_id();
    return text.str();
}

std::string decorate_output(const std::string& tag, const std::string& domain_prefix, const std::string& function) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
    // The wall-clock time since the epoch uses the same format, so the timestamp already ends in a
    // blank before one more is added.
    std::string line = duration_text(now);
    line += ' ';
    line += current_thread_text();
    line += ' ';
    line += domain_prefix;
    line += function;
    line += ' ';
    line += tag;
    return line;
}

std::string decorate_output(const std::string& tag,
                            const std::string& domain_prefix,
                            const std::string& function,
                            const std::string& text) {
    std::string line = decorate_output(tag, domain_prefix, function);
    line += ' ';
    line += text;
    return line;
}

}  // namespace common::diagnostics::tracing::details
