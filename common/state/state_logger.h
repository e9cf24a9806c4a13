// The sink a state provider reports to. Every entry is appended in call order; entries
// logged while a child section lives belong to that section.
#pragma once

#include <memory>
#include <string>

namespace common::diagnostics::state {

// A section opened by StateLogger::create_child_section; destroying it closes it.
class ChildSection {
public:
    virtual ~ChildSection() = default;
};

class StateLogger {
public:
    virtual void log(std::string name, std::string value) = 0;
    virtual void log(std::string name, bool value) = 0;
    virtual void log(std::string name, long value) = 0;
    virtual void log(std::string name, unsigned long value) = 0;
    virtual void log(std::string name, double value) = 0;
    // Opens a section named `name`, closed when the returned object is destroyed.
    virtual std::unique_ptr<ChildSection> create_child_section(std::string name) = 0;

    // A C text is always logged as a string, never converted to bool. A null pointer
    // throws std::logic_error.
    void log(std::string name, const char* value) { log(std::move(name), std::string(value)); }

protected:
    // Loggers are never owned through this interface.
    ~StateLogger() = default;
};

}  // namespace common::diagnostics::state
