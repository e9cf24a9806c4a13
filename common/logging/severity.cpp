/*
 * Maps each SeverityLevel to its lower-case name and back, and streams a level as that name.
 * get_severity_by_name compares the text with to_string of each level, so both directions share
 * one table of names.
 */
#include "common/logging/severity.h"

#include <ostream>
#include <stdexcept>

namespace common { namespace logging { namespace attributes {

const char* to_string(SeverityLevel level) {
    switch (level) {
    case SeverityLevel::trace: return "trace";
    case SeverityLevel::verbose: return "verbose";
    case SeverityLevel::message: return "message";
    case SeverityLevel::info: return "info";
    case SeverityLevel::warning: return "warning";
    case SeverityLevel::error: return "error";
    }
    // Reached only for a value outside the six enumerators, such as static_cast<SeverityLevel>(9).
    return "unknown";
}

SeverityLevel get_severity_by_name(const std::string& name) {
    static constexpr SeverityLevel search_order[] = {
            SeverityLevel::error, SeverityLevel::warning, SeverityLevel::message,
            SeverityLevel::info,  SeverityLevel::verbose, SeverityLevel::trace};
    // The names are distinct, so this order only decides how many comparisons a lookup makes;
    // "Error" matches none and throws.
    for (auto level : search_order) {
        if (name == to_string(level)) {
            return level;
        }
    }
    throw std::runtime_error("unable to find severity for string: " + name);
}

std::ostream& operator<<(std::ostream& stream, SeverityLevel level) {
    return stream << to_string(level);
}

}}}  // namespace common::logging::attributes
