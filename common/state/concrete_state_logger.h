// The state logger that collects a report as a flat list of records.
//
// Thread-safety: one logger serves one report on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/state/state_logger.h"
#include "common/state/state_record.h"
#include "common/tracing/trace_domain.h"

namespace common::diagnostics::state::detail {

class ConcreteStateLogger : public StateLogger,
                            private common::diagnostics::tracing::TraceDomain<ConcreteStateLogger> {
public:
    // Appends to `records`, which must outlive the logger and its sections.
    explicit ConcreteStateLogger(std::vector<StateRecord>& records);

    using StateLogger::log;
    void log(std::string name, std::string value) override;
    void log(std::string name, bool value) override;
    void log(std::string name, long value) override;
    void log(std::string name, unsigned long value) override;
    void log(std::string name, double value) override;
    std::unique_ptr<ChildSection> create_child_section(std::string name) override;

private:
    void append_value(std::string name, boost::any value);

    std::vector<StateRecord>& m_records;
};

}  // namespace common::diagnostics::state::detail
