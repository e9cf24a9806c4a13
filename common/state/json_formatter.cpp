/*
 * Builds an ordered JSON object by recursing into read_section_to_json for each open record. It
 * then checks that the top-level walk used up exactly all records before dumping with four-space
 * indentation.
 */
#include "common/state/json_formatter.h"

#include <stdexcept>

namespace common::diagnostics::state {
namespace {

constexpr int JSON_INDENT = 4;

nlohmann::ordered_json to_json(const boost::any& value) {
    return visit_state_value(value, [](const auto& held) { return nlohmann::ordered_json(held); });
}

}  // namespace

unsigned long read_section_to_json(nlohmann::ordered_json& json,
                                   const std::vector<StateRecord>& records,
                                   unsigned long index) {
    unsigned long i = index;
    for (; i < records.size(); ++i) {
        const auto& record = records[i];
        switch (record.kind) {
            case StateRecord::Kind::open_section: {
                auto section = nlohmann::ordered_json::object();
                // The recursive call returns the index of the close record, and the loop's ++i
                // steps past it: [open a, value x, close, value y] returns 2 here and the outer
                // loop goes on at 3.
                i = read_section_to_json(section, records, i + 1);
                json[record.name] = std::move(section);
                break;
            }
            case StateRecord::Kind::close_section:
                return i;
            case StateRecord::Kind::value:
                json[record.name] = to_json(record.value);
                break;
            default:
                break;
        }
    }
    return i;
}

std::string JsonFormatter::operator()(const std::vector<StateRecord>& records) const {
    auto trace = create_trace("operator()");
    auto json = nlohmann::ordered_json::object();
    // A stray close stops the top walk early, below size. An unclosed section makes the inner call
    // return size, and the outer ++i ends at size + 1. Either way the check fails.
    if (read_section_to_json(json, records, 0) != records.size()) {
        throw std::runtime_error("malformed state_table");
    }
    // Texts may come from the server: replace invalid UTF-8 rather than fail the report.
    return "\n" + json.dump(JSON_INDENT, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace common::diagnostics::state
