/*
 * Implements the family bookkeeping. add_sub_tag hands out sub tags from a counter that starts at
 * 1. complete_read checks each returned read and stores it, all under the mutex. get_all_reads
 * releases the whole family once the number of stored reads equals the counter, which counts the
 * source read's tag 0 plus every derived tag.
 */
#include "interfaces/read_coordinator.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/contract.h"

namespace interfaces {

ReadCoordinator::ReadCoordinator(std::uint64_t read_tag) : m_next_sub_tag(1), m_read_tag(read_tag) {}

std::uint64_t ReadCoordinator::add_sub_tag() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_next_sub_tag++;
}

void ReadCoordinator::complete_read(std::unique_ptr<ReadHolder> read) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::string display_tag = ReadHolder::get_display_tag({read->read_tag, read->sub_tag});
    TAVIK_EXPECTS(m_read_tag == read->read_tag,
                  "Tried to complete read on the wrong coordinator: " + std::to_string(m_read_tag) + " vs " +
                          display_tag);
    // Tags 0 to m_next_sub_tag - 1 have been handed out; e.g. after two add_sub_tag calls the
    // counter is 3, so a read with sub tag 3 is refused.
    if (read->sub_tag >= m_next_sub_tag) {
        throw std::runtime_error("Tried to completed unexpected sub_tag: " + display_tag +
                                 ", #tags=" + std::to_string(m_next_sub_tag));
    }
    const std::uint64_t sub_tag = read->sub_tag;
    const bool seen = std::any_of(m_completed_reads.begin(), m_completed_reads.end(),
                                  [sub_tag](const auto& completed) { return completed->sub_tag == sub_tag; });
    if (seen) {
        throw std::runtime_error("Tried to completed read twice: " + display_tag);
    }
    m_completed_reads.push_back(std::move(read));
}

bool ReadCoordinator::get_all_reads(ReadList& reads) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The counter equals the family size because tag 0 counts too: with tags 0, 1 and 2 issued the
    // counter is 3, and three distinct completed reads mean the family is all back.
    if (m_completed_reads.size() != m_next_sub_tag) {
        return false;
    }
    reads.swap(m_completed_reads);
    // What the caller's list held is destroyed here, under the lock like the rest of the hand-over.
    m_completed_reads.clear();
    return true;
}

}  // namespace interfaces
