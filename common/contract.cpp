/*
 * Reports failed contract checks through one process-wide handler that is never destroyed. The
 * check macro calls contract_failed, which builds the report text and hands it to the handler. The
 * handler logs the report and then acts on the current policy. set_contract_violation_policy swaps
 * that policy, and the testability functions read or clear the flag set under report_and_throw.
 * One mutex in the handler guards the policy and the flag, so threads may check, set or read them
 * at the same time.
 */
#include "common/contract.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <string>

#include "common/logger.h"
#include "common/never_destroyed.h"

namespace common { namespace contract {

namespace {

/// Thrown under the throwing policies; deliberately has no base so that only a catch-all stops it.
class ContractViolation {};

const char* const HANDLER_FUNCTION = "void {anonymous}::ContractViolationHandler::handle_violation(const string&, bool)";
const char* const VIOLATION_PREFIX = "Contract violation. ";

std::string build_message(std::string_view condition, std::string_view message, std::string_view file, int line) {
    std::string text;
    text.reserve(message.size() + file.size() + condition.size() + 16);
    // Message, then on its own line file:line and the quoted condition, e.g. "count must be
    // positive\ncommon/x:12 "count > 0""; the 16 extra reserved bytes cover the separators and the
    // line's digits.
    text.append(message).append("\n").append(file).append(":").append(std::to_string(line)).append(" \"");
    text.append(condition).append("\"");
    return text;
}

class ContractViolationHandler {
public:
    // Never destroyed: threads may check contracts while exit destroys the static objects.
    static ContractViolationHandler& instance() {
        static NeverDestroyed<ContractViolationHandler> handler;
        return handler.get();
    }

    ContractViolationPolicy set_policy(ContractViolationPolicy policy) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto previous = m_policy;
        m_policy = policy;
        return previous;
    }

    bool flag() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_violation_occurred;
    }

    void set_flag(bool value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_violation_occurred = value;
    }

    void handle_violation(const std::string& text) {
        TAVIK_LOG_AS(common::logging::error, HANDLER_FUNCTION) << "\n" << VIOLATION_PREFIX << text << std::endl;
        ContractViolationPolicy policy;
        {
            // Only the read is locked, and the lock is gone before report_and_throw calls
            // set_flag, which takes the same mutex again, and before any throw.
            std::lock_guard<std::mutex> lock(m_mutex);
            policy = m_policy;
        }
        // A value outside these three cases matches none, so the function returns and the caller
        // goes on past the failed check.
        switch (policy) {
        case ContractViolationPolicy::terminate:
            std::terminate();
        case ContractViolationPolicy::throw_violation:
            throw ContractViolation{};
        case ContractViolationPolicy::report_and_throw:
            std::cerr << "\n" << VIOLATION_PREFIX << text << std::endl;
            set_flag(true);
            throw ContractViolation{};
        }
    }

private:
    friend class NeverDestroyed<ContractViolationHandler>;
    ContractViolationHandler() = default;

    mutable std::mutex m_mutex;
    ContractViolationPolicy m_policy = ContractViolationPolicy::terminate;
    bool m_violation_occurred = false;
};

}  // namespace

ContractViolationPolicy set_contract_violation_policy(ContractViolationPolicy policy) {
    return ContractViolationHandler::instance().set_policy(policy);
}

namespace detail {
void contract_failed(std::string_view condition, std::string_view message, std::string_view file, int line) {
    auto& handler = ContractViolationHandler::instance();
    handler.handle_violation(build_message(condition, message, file, line));
}
}  // namespace detail

namespace testability {
bool contract_violation_occured() { return ContractViolationHandler::instance().flag(); }
void clear_violation_flag() { ContractViolationHandler::instance().set_flag(false); }
}  // namespace testability

}}  // namespace common::contract
