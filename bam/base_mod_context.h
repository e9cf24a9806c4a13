#pragma once
// Calling context of base modifications: for each canonical base (A, C, G, T) an optional
// motif with the position of the modified base inside it. A base with a motif is reported at
// every position where its motif matches, whatever the probability; a base without one is
// reported wherever one of its modification channels reaches the threshold.
//
// A plain value; not shared between threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "data_wrappers/vec_view.h"

namespace vorn::bam {

class BaseModContext {
public:
    /// Four empty motifs with offset 0: no base has a context.
    BaseModContext();

    /// Reads a context text "A:C:G:T", each field "_" (no context) or the motif with the
    /// modified base written as X. Returns false for a text without exactly four fields
    /// (slots unchanged) or with a field that is neither "_" nor holds an X (the slots before
    /// that field have already taken their new values).
    bool decode(const std::string& context);

    /// The context text of the four slots, the form `decode` reads.
    std::string encode() const;

    /// Sets the context of the base found at `offset` in `motif`. A motif shorter than two
    /// characters is ignored. Throws std::out_of_range for an offset past the motif and
    /// std::runtime_error for a base other than A, C, G, T at the offset.
    void set_context(std::string motif, size_t offset);

    /// Motif and offset of a canonical base; std::out_of_range for any other character.
    const std::string& motif(char base) const;
    size_t motif_offset(char base) const;

    /// One entry per base of `sequence`: 1 where the base's motif matches there, else 0.
    /// A motif window must end before the last base. Throws std::out_of_range for a base
    /// other than A, C, G, T.
    std::vector<int> get_sequence_mask(const std::string& sequence) const;

    /// Marks, for bases without a motif, every position where one of the base's modification
    /// channels reaches `threshold`. `mask` has one entry per base and `probabilities` holds
    /// sequence length x alphabet length bytes (position-major). Throws std::out_of_range when
    /// the alphabet starts with a modification channel or a base is not A, C, G, T.
    void update_mask(std::vector<int>& mask, const std::string& sequence,
                     const std::string& alphabet,
                     const data_wrappers::VecView<unsigned char>& probabilities,
                     uint8_t threshold) const;

private:
    size_t slot(char base) const { return m_base_index.at(base); }

    std::map<char, size_t> m_base_index;
    std::array<std::string, 4> m_motifs;
    std::array<size_t, 4> m_offsets;
};

}  // namespace vorn::bam
