/*
 * Holds one optional motif per canonical base, kept in slots 0 to 3 found through m_base_index,
 * together with the position of the modified base inside it. decode and encode convert the four
 * slots to and from "A:C:G:T" text, with X written at the modified base, and set_context fills one
 * slot. get_sequence_mask marks positions where a motif matches. update_mask adds probability hits
 * only for bases whose slot is empty, so the two masks cover different bases.
 */
#include "bam/base_mod_context.h"

#include <stdexcept>

namespace vorn::bam {

namespace {

constexpr std::array<char, 4> kBases{'A', 'C', 'G', 'T'};
constexpr char kModifiedMarker = 'X';
constexpr char kNoContext = '_';

// Splits on every separator and keeps empty pieces: "A::" gives "A", "", "", and an empty text
// gives one empty field.
std::vector<std::string> split_fields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

BaseModContext::BaseModContext()
    : m_base_index{{'A', 0}, {'C', 1}, {'G', 2}, {'T', 3}}, m_motifs{}, m_offsets{} {}

bool BaseModContext::decode(const std::string& context) {
    const std::vector<std::string> fields = split_fields(context, ':');
    if (fields.size() != kBases.size()) {
        return false;
    }
    for (size_t i = 0; i < kBases.size(); ++i) {
        const std::string& field = fields[i];
        if (field.size() == 1 && field[0] == kNoContext) {
            m_motifs[i].clear();
            m_offsets[i] = 0;
            continue;
        }
        // For example, the C field "XG" has its X at 0 and is stored as motif "CG" with offset 0;
        // only the first X is replaced.
        const size_t marker = field.find(kModifiedMarker);
        if (marker == std::string::npos) {
            return false;
        }
        m_motifs[i] = field;
        m_motifs[i][marker] = kBases[i];
        m_offsets[i] = marker;
    }
    return true;
}

std::string BaseModContext::encode() const {
    std::string text;
    for (size_t i = 0; i < kBases.size(); ++i) {
        if (i != 0) {
            text += ':';
        }
        if (m_motifs[i].empty()) {
            text += kNoContext;
        } else {
            std::string field = m_motifs[i];
            field[m_offsets[i]] = kModifiedMarker;
            text += field;
        }
    }
    return text;
}

void BaseModContext::set_context(std::string motif, size_t offset) {
    if (motif.size() < 2) {
        return;
    }
    // at() throws out_of_range for an offset past the motif. The slot is chosen by the character
    // at the offset, not by any argument naming a base.
    const char base = motif.at(offset);
    const auto found = m_base_index.find(base);
    if (found == m_base_index.end()) {
        throw std::runtime_error("Invalid motif string '" + motif + "'.");
    }
    m_motifs[found->second] = std::move(motif);
    m_offsets[found->second] = offset;
}

const std::string& BaseModContext::motif(char base) const { return m_motifs[slot(base)]; }

size_t BaseModContext::motif_offset(char base) const { return m_offsets[slot(base)]; }

std::vector<int> BaseModContext::get_sequence_mask(const std::string& sequence) const {
    const size_t n = sequence.size();
    std::vector<int> mask(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t s = slot(sequence[i]);
        const std::string& m = m_motifs[s];
        if (m.empty()) {
            continue;
        }
        const size_t offset = m_offsets[s];
        // The window must end before the last base: a motif ending on it is not tested.
        if (i < offset || i - offset + m.size() >= n) {
            continue;
        }
        if (sequence.compare(i - offset, m.size(), m) == 0) {
            mask[i] = 1;
        }
    }
    return mask;
}

void BaseModContext::update_mask(std::vector<int>& mask, const std::string& sequence,
                                 const std::string& alphabet,
                                 const data_wrappers::VecView<unsigned char>& probabilities,
                                 uint8_t threshold) const {
    const size_t k = alphabet.size();
    // A character that is no base: looking it up fails, as for a modification channel that
    // has no canonical base before it.
    char current_base = '\0';
    for (size_t i = 0; i < k; ++i) {
        const char channel = alphabet[i];
        if (m_base_index.count(channel) != 0) {
            current_base = channel;
            continue;
        }
        // Bases that have a motif are left to get_sequence_mask, so their channels are not read.
        // Also, slot('\0') throws out_of_range when the alphabet starts with a modification
        // channel.
        if (!m_motifs[slot(current_base)].empty()) {
            continue;
        }
        for (size_t j = 0; j < sequence.size(); ++j) {
            if (sequence[j] != current_base) {
                continue;
            }
            // Probabilities are position-major: with alphabet "ACmGT" (k = 5), channel m of
            // position j is byte j·5 + 2.
            const unsigned char p = probabilities[j * k + i];
            if (p >= threshold) {
                mask[j] = 1;
            }
        }
    }
}

}  // namespace vorn::bam
