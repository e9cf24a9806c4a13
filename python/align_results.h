// apps::AlignResults: one row of a read's alignment-results table, byte for byte, so that the
// table's buffer can be copied straight into a numpy array of this structured type.
#pragma once

#include <cstdint>

namespace apps {

struct AlignResults {
    char genome[254];
    char direction[2];
    std::int32_t genome_start;
    std::int32_t genome_end;
    std::int32_t strand_start;
    std::int32_t strand_end;
    std::int32_t num_events;
    std::int32_t num_insertions;
    std::int32_t num_deletions;
    std::int32_t num_aligned;
    std::int32_t num_correct;
    float coverage;
    float identity;
    float accuracy;
    std::int32_t score;
    std::int32_t bed_hits;
    std::int32_t mapping_quality;
    std::uint8_t secondary_alignment;
    std::uint8_t supplementary_alignment;
    // Two bytes of padding follow.
};
static_assert(sizeof(AlignResults) == 320, "an alignment-result row is 320 bytes");

}  // namespace apps

namespace tavik::python {

/// Registers the numpy structured type of apps::AlignResults. Called once by the module body,
/// with the interpreter lock held.
void register_align_results_dtype();

}  // namespace tavik::python
