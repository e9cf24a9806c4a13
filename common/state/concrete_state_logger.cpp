/*
 * Records state into a vector that the logger refers to but does not own. Each value call appends
 * one value record with its value wrapped in boost::any. A child section appends an open record,
 * and the ScopedSection it returns appends the matching close record when destroyed, so sections
 * close in the order their owners destroy them. The vector must outlive the logger and every
 * section it hands out.
 */
#include "common/state/concrete_state_logger.h"

#include <utility>

// At file level, outside every named namespace: its trace domain is
// "(anonymous namespace)::ScopedSection".
namespace {

using common::diagnostics::state::ChildSection;
using common::diagnostics::state::StateRecord;

class ScopedSection : public ChildSection, private common::diagnostics::tracing::TraceDomain<ScopedSection> {
public:
    ScopedSection(std::vector<StateRecord>& records, std::string name)
            : m_records(records), m_name(std::move(name)) {
        write_trace("ScopedSection", "");
    }

    // A failure to append ends the process: a report with an unclosed section would
    // be misread.
    ~ScopedSection() override {
        // The close record repeats the section's name and carries an empty value.
        m_records.push_back({StateRecord::Kind::close_section, m_name, {}});
    }

private:
    std::vector<StateRecord>& m_records;
    std::string m_name;
};

}  // namespace

namespace common::diagnostics::state::detail {

ConcreteStateLogger::ConcreteStateLogger(std::vector<StateRecord>& records) : m_records(records) {
    write_trace("ConcreteStateLogger", "");
}

// Each log overload forwards to append_value, so log("n", 3L) stores a record whose value holds a
// long.
void ConcreteStateLogger::log(std::string name, std::string value) {
    append_value(std::move(name), std::move(value));
}

void ConcreteStateLogger::log(std::string name, bool value) {
    append_value(std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, long value) {
    append_value(std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, unsigned long value) {
    append_value(std::move(name), value);
}

void ConcreteStateLogger::log(std::string name, double value) {
    append_value(std::move(name), value);
}

std::unique_ptr<ChildSection> ConcreteStateLogger::create_child_section(std::string name) {
    // The section receives a copy of the name, because the name is moved into the open record
    // next.
    auto section = std::make_unique<ScopedSection>(m_records, name);
    m_records.push_back({StateRecord::Kind::open_section, std::move(name), {}});
    return section;
}

void ConcreteStateLogger::append_value(std::string name, boost::any value) {
    m_records.push_back({StateRecord::Kind::value, std::move(name), std::move(value)});
}

}  // namespace common::diagnostics::state::detail
