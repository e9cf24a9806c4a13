/*
 * Read owns its record through a heap-allocated ReadHolder; tags, metadata, datasets and lookups
 * forward to it. Priorities are mapped between the public values and the holder's internal ones,
 * and alignment output is built by ReadAlignmentHelper from the holder. Moves transfer the holder
 * pointer, so a moved-from Read has no holder until something is assigned to it.
 */
#include "tavik/read.h"

#include <utility>

#include "client_api/base_mod_threshold.h"
#include "interfaces/read_alignment_helper.h"
#include "interfaces/read_holder.h"

namespace tavik {

// Every Read made here starts with an empty holder of its own.
Read::Read() : m_read_holder(std::make_unique<interfaces::ReadHolder>()) {}

Read::Read(Read&& other) noexcept = default;

Read& Read::operator=(Read&& other) noexcept = default;

Read::~Read() = default;

std::uint64_t Read::get_read_tag() const { return m_read_holder->read_tag; }

void Read::set_read_tag(std::uint64_t tag) { m_read_holder->read_tag = tag; }

std::uint64_t Read::get_sub_tag() const { return m_read_holder->sub_tag; }

// A holder value outside the three known cases comes back as -1 cast to Priority, which to_string
// names "invalid_priority_value".
Read::Priority Read::get_priority() const {
    switch (m_read_holder->priority) {
    case interfaces::ReadPriority::high:
        return HIGH_PRIORITY;
    case interfaces::ReadPriority::medium:
        return MEDIUM_PRIORITY;
    case interfaces::ReadPriority::low:
        return LOW_PRIORITY;
    }
    return static_cast<Priority>(-1);
}

// -1, the value get_priority returns for an unknown priority, maps to medium; any other unknown
// value, say 7, leaves the priority unchanged.
void Read::set_priority(Priority priority) {
    switch (static_cast<int>(priority)) {
    case HIGH_PRIORITY:
        m_read_holder->priority = interfaces::ReadPriority::high;
        break;
    case MEDIUM_PRIORITY:
    case -1:
        m_read_holder->priority = interfaces::ReadPriority::medium;
        break;
    case LOW_PRIORITY:
        m_read_holder->priority = interfaces::ReadPriority::low;
        break;
    default:
        break;
    }
}

vorn::data_wrappers::Metadata& Read::get_metadata() { return m_read_holder->metadata; }

const vorn::data_wrappers::Metadata& Read::get_metadata() const { return m_read_holder->metadata; }

Read::Datasets& Read::get_datasets() { return m_read_holder->datasets; }

const Read::Datasets& Read::get_datasets() const { return m_read_holder->datasets; }

void Read::set_readholder(interfaces::ReadHolder& holder) {
    // The caller's holder is moved into a new one and is left moved-from; the previous holder is
    // freed.
    m_read_holder = std::make_unique<interfaces::ReadHolder>(std::move(holder));
}

interfaces::ReadHolder& Read::get_readholder() { return *m_read_holder; }

const interfaces::ReadHolder& Read::get_readholder() const { return *m_read_holder; }

void Read::clear() { m_read_holder->clear(); }

std::string Read::get_by_name(const std::string& name) const { return m_read_holder->get_by_name(name); }

bool Read::has_alignment_data() const {
    return interfaces::ReadAlignmentHelper::read_holder_contains_alignment_data(*m_read_holder);
}

std::vector<Read::AlignmentSamLine> Read::extract_sam_and_bed_lines(float threshold_percent) const {
    // Move data go into the output lines only when the read carries a movement dataset.
    const bool emit_moves = m_read_holder->datasets.count(dataset::movement) != 0;
    auto lines = interfaces::ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(
        *m_read_holder, base_mod_threshold(threshold_percent), emit_moves);
    std::vector<AlignmentSamLine> result;
    result.reserve(lines.size());
    for (auto& line : lines) {
        // The helper's lines are local and discarded afterwards, so their strings are moved rather
        // than copied.
        result.push_back(AlignmentSamLine{std::move(line.sam_line), std::move(line.bed_lines)});
    }
    return result;
}

std::string to_string(Read::Priority priority) {
    // The cast to int lets values outside the enum reach the default case.
    switch (static_cast<int>(priority)) {
    case Read::HIGH_PRIORITY:
        return "HIGH_PRIORITY";
    case Read::MEDIUM_PRIORITY:
        return "MEDIUM_PRIORITY";
    case Read::LOW_PRIORITY:
        return "LOW_PRIORITY";
    default:
        return "invalid_priority_value";
    }
}

}  // namespace tavik
