/*
 * Parses domain rules and turns a domain name into a mode. Rules live in four sets: exact rules
 * with a mode, prefix rules (a trailing '*') with a mode, exact exclusions and prefix exclusions.
 * resolve checks exclusions first, then an exact rule, then, unless the domain starts with
 * QUILLET_PREFIX_TEXT, a matching prefix rule. The default mode fills in for lines and lists that
 * name no mode.
 */
#include "common/tracing/detail/trace_rules.h"

#include <array>
#include <istream>
#include <utility>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/tracing/trace_domain_name.h"

namespace common::diagnostics::tracing::details {
namespace {

// If the text is shorter than the prefix, compare uses the whole text, which differs from the
// prefix, so the result is false. An empty prefix matches every text.
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_comment(const std::string& word) {
    return !word.empty() && word.front() == '#';
}

}  // namespace

// Keywords match exactly and are case-sensitive. "none" is not a keyword, so a line can never name
// it.
std::optional<TraceMode> trace_mode_from_keyword(const std::string& word) {
    static const std::array<std::pair<const char*, TraceMode>, 7> keywords{{
            {"verbose_log", TraceMode::verbose_log},
            {"trace_file", TraceMode::trace_file},
            {"stdout", TraceMode::stdout},
            {"stderr", TraceMode::stderr},
            {"win_dbg_out", TraceMode::win_dbg_out},
            {"custom", TraceMode::custom},
            {"exclude", TraceMode::exclude},
    }};
    for (const auto& [keyword, mode] : keywords) {
        if (word == keyword) {
            return mode;
        }
    }
    return std::nullopt;
}

// "io.*" with trace_file becomes the prefix rule "io.". "io" with exclude becomes an exact
// exclusion. A lone "*" becomes an empty prefix that matches every domain.
void TraceRules::add_trace_domain_mode(std::string domain, TraceMode mode) {
    const bool is_prefix = !domain.empty() && domain.back() == '*';
    if (is_prefix) {
        domain.pop_back();
    }
    if (mode == TraceMode::exclude) {
        (is_prefix ? m_excluded_prefixes : m_excluded_domains).insert(std::move(domain));
        return;
    }
    // emplace keeps an existing entry: the first rule for a key wins.
    (is_prefix ? m_prefix_rules : m_exact_rules).emplace(std::move(domain), mode);
}

// Lines are trimmed and split on runs of whitespace; a trimmed line that is not empty has a
// non-empty first word, so words[0] exists. "net.* stderr" adds a prefix rule, "net # note" takes
// the default mode, and "net bogus" is dropped. Words after the second are ignored.
void TraceRules::parse_domains(std::istream& stream) {
    std::string line;
    while (std::getline(stream, line)) {
        boost::algorithm::trim(line);
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> words;
        boost::algorithm::split(words, line, boost::algorithm::is_space(), boost::algorithm::token_compress_on);
        if (is_comment(words[0])) {
            continue;
        }
        TraceMode mode = m_default_mode;
        if (words.size() > 1 && !is_comment(words[1])) {
            const auto keyword_mode = trace_mode_from_keyword(words[1]);
            if (!keyword_mode) {
                continue;  // an unknown mode voids the whole line
            }
            mode = *keyword_mode;
        } else if (mode == TraceMode::none) {
            continue;
        }
        add_trace_domain_mode(words[0], mode);
    }
}

// Replaces every rule. "a, b*, ,c" gives the exact rule a, the prefix rule b and the exact rule c,
// each with the default mode. If that mode is exclude, they become exclusions instead.
void TraceRules::set_enabled_trace_domains(const std::string& list) {
    clear();
    std::vector<std::string> entries;
    boost::algorithm::split(entries, list, boost::algorithm::is_any_of(","));
    for (auto& entry : entries) {
        boost::algorithm::trim(entry);
        if (!entry.empty()) {
            add_trace_domain_mode(entry, m_default_mode);
        }
    }
}

void TraceRules::clear() {
    m_prefix_rules.clear();
    m_exact_rules.clear();
    m_excluded_prefixes.clear();
    m_excluded_domains.clear();
}

// Exclusions count as rules, so a file holding only exclusions still makes configure_when_empty
// refuse.
bool TraceRules::empty() const {
    return m_prefix_rules.empty() && m_exact_rules.empty() && m_excluded_prefixes.empty() &&
           m_excluded_domains.empty();
}

// An exact rule whose mode is none, as set_enabled_trace_domains adds when the default is none,
// counts as no rule, so the lookup goes on to the prefix rules.
std::optional<TraceMode> TraceRules::exact_mode(const std::string& domain) const {
    const auto rule = m_exact_rules.find(domain);
    if (rule == m_exact_rules.end() || rule->second == TraceMode::none) {
        return std::nullopt;
    }
    return rule->second;
}

TraceMode TraceRules::prefix_mode(const std::string& domain) const {
    for (const auto& [prefix, mode] : m_prefix_rules) {
        if (starts_with(domain, prefix)) {
            return mode;
        }
    }
    return TraceMode::none;
}

bool TraceRules::excluded(const std::string& domain) const {
    for (const auto& prefix : m_excluded_prefixes) {
        if (starts_with(domain, prefix)) {
            return true;
        }
    }
    return m_excluded_domains.count(domain) != 0;
}

// Ignores exclusions; only resolve applies them.
TraceMode TraceRules::get_domain_trace_mode(const std::string& domain) const {
    if (const auto mode = exact_mode(domain)) {
        return *mode;
    }
    if (starts_with(domain, QUILLET_PREFIX_TEXT)) {
        return TraceMode::none;  // high-frequency domains need an exact rule
    }
    return prefix_mode(domain);
}

// With the exclusion prefix "db" and the exact rule "db.pool stdout", resolve("db.pool") gives
// none, because exclusions are checked first.
TraceMode TraceRules::resolve(const std::string& domain) const {
    return excluded(domain) ? TraceMode::none : get_domain_trace_mode(domain);
}

}  // namespace common::diagnostics::tracing::details
