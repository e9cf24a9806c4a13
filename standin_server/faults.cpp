/*
 * Turns fault action names into FaultAction values, checks that a rule's field suits its action,
 * and keeps the rules that each request is matched against. FaultPlan guards its entries with one
 * mutex, so add, clear and match may run on different threads. A matching request is counted by
 * every rule whose kind and block index fit it. match returns a copy of the first such rule, in
 * insertion order, whose count falls within its first/times window.
 */
#include "standin_server/faults.h"

#include <array>
#include <set>
#include <utility>

namespace standin_server {

// Linear scan over a fixed table of sixteen names; the comparison is exact and case-sensitive, so
// "Delay" or "delay " yields nullopt.
std::optional<FaultAction> fault_action_from_name(const std::string& name) {
    static const std::array<std::pair<const char*, FaultAction>, 16> names{{
        {"no_reply", FaultAction::no_reply},
        {"delay", FaultAction::delay},
        {"restart", FaultAction::restart},
        {"wrong_kind", FaultAction::wrong_kind},
        {"truncate", FaultAction::truncate},
        {"wrong_identifier", FaultAction::wrong_identifier},
        {"bad_request", FaultAction::bad_request},
        {"none_pending_lost", FaultAction::none_pending_lost},
        {"not_ready", FaultAction::not_ready},
        {"multipart", FaultAction::multipart},
        {"omit", FaultAction::omit},
        {"beyond_totals", FaultAction::beyond_totals},
        {"foreign_block", FaultAction::foreign_block},
        {"unknown_read_tag", FaultAction::unknown_read_tag},
        {"zero_duration", FaultAction::zero_duration},
        {"repeated_read_tag", FaultAction::repeated_read_tag},
    }};
    for (const auto& [text, action] : names) {
        if (name == text) {
            return action;
        }
    }
    return std::nullopt;
}

// Each of the three field-taking actions has its own allowed set, so an empty or misspelt field is
// unknown for them; every other action accepts any field, an empty one included.
bool fault_field_known(const FaultRule& rule) {
    static const std::set<std::string> omitted{"strand_id", "called_block", "sequence", "qstring", "basecall_type",
                                               "model_version_id", "alignments", "trace", "rle_bases", "mod_probs",
                                               "kit_list", "content"};
    static const std::set<std::string> totals{"total_moves", "rle_count", "sequence_length"};
    static const std::set<std::string> foreign{"read_tag", "sub_tag", "block_index"};
    switch (rule.action) {
        case FaultAction::omit:
            return omitted.count(rule.field) != 0;
        case FaultAction::beyond_totals:
            return totals.count(rule.field) != 0;
        case FaultAction::foreign_block:
            return foreign.count(rule.field) != 0;
        default:
            return true;
    }
}

void FaultPlan::add(FaultRule rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(Entry{std::move(rule), 0});
}

void FaultPlan::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

// Example: a rule with first = 3 and times = 2 fires on the third and fourth matching request (3
// >= 3 and 3 < 3 + 2), and not on the fifth, since 5 < 5 fails; with times = 0 it fires on the
// third and on every later one.
std::optional<FaultRule> FaultPlan::match(const std::string& kind, int64_t block_index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<FaultRule> fired;
    // Every rule of the kind counts the request, also when an earlier rule fires,
    // so that occurrences stay counted per rule.
    for (Entry& entry : m_entries) {
        // Kind "*" fits any kind. A negative rule block_index fits any index; otherwise only an
        // equal index counts, so a request passed -1 never counts towards a rule bound to an
        // index.
        if ((entry.rule.kind != "*" && entry.rule.kind != kind) ||
            (entry.rule.block_index >= 0 && entry.rule.block_index != block_index)) {
            continue;
        }
        const uint64_t occurrence = ++entry.seen;
        const bool from_first = occurrence >= entry.rule.first;
        // The sum is taken in 64 bits, so a first near the uint32 maximum plus times cannot wrap.
        const bool within = entry.rule.times == 0 || occurrence < uint64_t{entry.rule.first} + entry.rule.times;
        if (!fired && from_first && within) {
            // A copy is returned, so the caller keeps the rule after the lock is released, even if
            // clear runs meanwhile.
            fired = entry.rule;
        }
    }
    return fired;
}

}  // namespace standin_server
