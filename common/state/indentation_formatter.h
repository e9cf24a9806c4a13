// Renders a state report as indented text: a line feed, then one line per value
// ("<name>: <value>") and per section start ("<name>"), four spaces per section level.
//
// Thread-safety: stateless; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "common/state/state_record.h"

namespace common::diagnostics::state {

class IndentationFormatter {
public:
    // Throws std::runtime_error "Malformed StateTable detected while formatting." for a
    // close record without an open section; sections left open are not reported.
    // Unsupported value types throw std::runtime_error.
    std::string operator()(const std::vector<StateRecord>& records) const;
};

}  // namespace common::diagnostics::state
