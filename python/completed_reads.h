// Called reads handed to Python: each group of reads (a read with the sub-reads the server split
// off it) becomes a list of read dictionaries, and a read with alignment results or
// base-modification probabilities also carries its SAM records.
//
// Runs with the interpreter lock held.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "tavik/read.h"

namespace tavik::python {

/// The metadata key of a read dictionary that holds the read's SAM records.
constexpr const char* SAM_RECORD_KEY = "alignment_sam_record";

/// One list per group, one read dictionary per read, in order. Each read is converted on its
/// own: a read whose SAM records cannot be made or decoded is returned without them, and one
/// that cannot be converted at all is left out; either failure is logged as an error on the
/// Python logger "tavik_pyclient", and the other reads are returned.
pybind11::list completed_reads_to_list(const std::vector<std::vector<tavik::Read>>& groups);

/// Stores the read's SAM records, joined by newlines, under SAM_RECORD_KEY of the dictionary's
/// "metadata" when the read has alignment results or base-modification probabilities; does
/// nothing otherwise. Throws what the read's SAM extraction throws, and
/// pybind11::error_already_set (UnicodeDecodeError) for records that are not UTF-8; the
/// dictionary is then unchanged.
void add_sam_record(pybind11::dict& read_values, const tavik::Read& read);

}  // namespace tavik::python
