/*
 * Counts held read records per tag and erases a tag's entry when its count falls to zero.
 */
#include "basecall_client/held_read_tags.h"

#include "common/contract.h"

namespace basecall_service {

void HeldReadTags::add(std::uint64_t read_tag) {
    ++m_counts[read_tag];
}

void HeldReadTags::remove(std::uint64_t read_tag) {
    const auto it = m_counts.find(read_tag);
    TAVIK_EXPECTS(it != m_counts.end(), "a read leaving the buffer must have been counted in");
    // Erasing at zero is what lets contains() report the tag as free again.
    if (--it->second == 0) {
        m_counts.erase(it);
    }
}

bool HeldReadTags::contains(std::uint64_t read_tag) const { return m_counts.count(read_tag) != 0; }

}  // namespace basecall_service
