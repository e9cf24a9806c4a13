// One entry of a state report: a named value, or the start or end of a named section.
// A well-formed list nests sections properly; the state logger only produces such lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace common::diagnostics::state {

struct StateRecord {
    enum class Kind : std::int32_t {
        value = 0,          // a named value
        open_section = 1,   // start of a named section
        close_section = 2,  // end of the section of that name
    };

    Kind kind;
    std::string name;
    // For values one of bool, long, unsigned long, double, std::string; empty for sections.
    boost::any value;
};

using StateRecords = std::vector<StateRecord>;

// The error raised by a formatter for a value of any other type:
// std::runtime_error "invalid type held as state record value: <type name>".
[[noreturn]] void throw_invalid_state_value(const boost::any& value);

// Calls `visitor` with the value as its own type (long, unsigned long, double,
// std::string, bool) or with nullptr when empty; every call must return the same type.
// Any other held type throws as throw_invalid_state_value does.
template <typename Visitor>
decltype(auto) visit_state_value(const boost::any& value, Visitor&& visitor) {
    if (const auto* number = boost::any_cast<long>(&value)) {
        return visitor(*number);
    }
    if (const auto* number = boost::any_cast<unsigned long>(&value)) {
        return visitor(*number);
    }
    if (const auto* number = boost::any_cast<double>(&value)) {
        return visitor(*number);
    }
    if (const auto* text = boost::any_cast<std::string>(&value)) {
        return visitor(*text);
    }
    if (const auto* flag = boost::any_cast<bool>(&value)) {
        return visitor(*flag);
    }
    if (!value.empty()) {
        throw_invalid_state_value(value);
    }
    return visitor(nullptr);
}

}  // namespace common::diagnostics::state
