/*
 * Gives numpy a structured type for apps::AlignResults, built from the struct's own member
 * offsets.
 */
#include "python/align_results.h"

#include <pybind11/numpy.h>

namespace tavik::python {

void register_align_results_dtype() {
    // Every member is named, in declaration order; the binding library takes the item size from
    // the struct, so the two padding bytes stay inside each item.
    PYBIND11_NUMPY_DTYPE(apps::AlignResults, genome, direction, genome_start, genome_end, strand_start,
                         strand_end, num_events, num_insertions, num_deletions, num_aligned, num_correct,
                         coverage, identity, accuracy, score, bed_hits, mapping_quality, secondary_alignment,
                         supplementary_alignment);
}

}  // namespace tavik::python
