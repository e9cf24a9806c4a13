// Renders a state report as a line feed followed by a pretty-printed JSON object whose
// members keep the order of the records; sections become nested objects. A repeated
// name in one object keeps its first position and takes the last value.
//
// Thread-safety: stateless; callable from any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/state/state_record.h"
#include "common/tracing/trace_domain.h"

namespace common::diagnostics::state {

// Fills `json` from the records starting at `index`; returns the index of the close
// record that ends the section, or, when the records run out, one past the last
// record examined. Unsupported value types throw std::runtime_error.
unsigned long read_section_to_json(nlohmann::ordered_json& json,
                                   const std::vector<StateRecord>& records,
                                   unsigned long index);

class JsonFormatter : private common::diagnostics::tracing::TraceDomain<JsonFormatter> {
public:
    // Throws std::runtime_error "malformed state_table" for a close record without an
    // open section and for a section never closed. Invalid UTF-8 in texts is replaced.
    std::string operator()(const std::vector<StateRecord>& records) const;
};

}  // namespace common::diagnostics::state
