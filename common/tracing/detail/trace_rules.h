// The rule sets of the trace configuration and the pure logic over them: adding rules,
// parsing a trace-domains file or a comma-separated list, and resolving a domain to
// the mode its lines go to. No global state, no lock: the owner serialises access.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/tracing/trace_mode.h"

namespace common::diagnostics::tracing::details {

// The keyword of a mode in a domains file; none for `none`, which has no keyword.
std::optional<TraceMode> trace_mode_from_keyword(const std::string& word);

class TraceRules {
public:
    // Adds one rule. A trailing '*' makes `domain` a prefix; mode `exclude` makes it an
    // exclusion; otherwise the first rule for a key wins.
    void add_trace_domain_mode(std::string domain, TraceMode mode);
    // Adds the rules of a trace-domains file; existing rules stay.
    void parse_domains(std::istream& stream);
    // Clears all rules, then adds one default-mode rule per non-blank list entry.
    void set_enabled_trace_domains(const std::string& list);
    // Removes every rule; the default mode stays.
    void clear();
    // True when no rule of any kind is held.
    bool empty() const;

    // The mode the exact and prefix rules give `domain` (`none` when they give none,
    // and for a "quillet::" domain without an exact rule); exclusions not considered.
    TraceMode get_domain_trace_mode(const std::string& domain) const;
    // The mode `domain` resolves to, exclusions and the "quillet::" rule included;
    // `none` means disabled.
    TraceMode resolve(const std::string& domain) const;

    TraceMode default_mode() const { return m_default_mode; }
    void set_default_mode(TraceMode mode) { m_default_mode = mode; }

private:
    // Descending order puts a longer key before every proper prefix of it, so the
    // first matching prefix rule is the longest one.
    using Order = std::greater<std::string>;

    std::optional<TraceMode> exact_mode(const std::string& domain) const;
    TraceMode prefix_mode(const std::string& domain) const;
    bool excluded(const std::string& domain) const;

    std::map<std::string, TraceMode, Order> m_prefix_rules;
    std::map<std::string, TraceMode, Order> m_exact_rules;
    std::set<std::string, Order> m_excluded_prefixes;
    std::set<std::string, Order> m_excluded_domains;
    TraceMode m_default_mode = TraceMode::verbose_log;
};

}  // namespace common::diagnostics::tracing::details
