#pragma once
// Contract checks for broken internal preconditions. A failed check logs one error record
// ("Contract violation. " with the message, the source file, line and condition) and then
// applies the process-wide policy, which by default ends the process.
//
//   TAVIK_EXPECTS(count > 0, "count must be positive");
//
// The source file is reported relative to the project and without extension, e.g.
// "common/active_object". Any thread may fail a check.

#include <cstdint>
#include <string_view>

namespace common { namespace contract {

enum class ContractViolationPolicy : std::int32_t {
    terminate = 0,         ///< std::terminate after the record (initial policy)
    throw_violation = 1,   ///< throw an exception only a catch-all handler can catch
    report_and_throw = 2,  ///< also write the report to standard error and set the violation flag
    // Any other value: the check returns and execution continues past it.
};

/// Sets the process-wide policy and returns the one in force before.
ContractViolationPolicy set_contract_violation_policy(ContractViolationPolicy policy);

namespace detail {
/// Reports one violation and applies the policy. Returns only under a continuing policy.
void contract_failed(std::string_view condition, std::string_view message, std::string_view file, int line);

/// The source path relative to the project root and without its extension, when it lies below
/// the root; otherwise the path without extension.
constexpr std::string_view source_name(std::string_view path, std::string_view root) {
    if (!root.empty() && path.substr(0, root.size()) == root) {
        path.remove_prefix(root.size());
    }
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        path = path.substr(0, dot);
    }
    return path;
}
}  // namespace detail

namespace testability {
/// True once a violation under report_and_throw has happened, until cleared.
bool contract_violation_occured();
void clear_violation_flag();
}  // namespace testability

}}  // namespace common::contract

#ifndef TAVIK_SOURCE_ROOT
#define TAVIK_SOURCE_ROOT ""
#endif

/// Checks a precondition; on failure reports the condition text, the message, file and line.
#define TAVIK_EXPECTS(condition, message)                                                              \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            ::common::contract::detail::contract_failed(                                               \
                    #condition, (message), ::common::contract::detail::source_name(__FILE__, TAVIK_SOURCE_ROOT), \
                    __LINE__);                                                                         \
        }                                                                                              \
    } while (false)
