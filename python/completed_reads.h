// Called reads handed to Python: each group of reads (a read with the sub-reads the server split
// off it) becomes a list of read dictionaries, and a read with alignment results or
// base-modification probabilities also carries its SAM records.
//
// The SAM records are rendered first, without the interpreter lock (render_sam_records); the
// dictionaries are then built with it held (completed_reads_to_list).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "tavik/read.h"

namespace tavik::python {

/// The metadata key of a read dictionary that holds the read's SAM records.
constexpr const char* SAM_RECORD_KEY = "alignment_sam_record";

/// The SAM records of one read, joined by newlines, or why they could not be made.
struct SamRecords {
    std::optional<std::string> text;  ///< none for a read without alignment or base-modification data
    std::string error;                ///< set when the read's SAM extraction failed
};

/// The SAM records of every read, in the groups' shape. Never throws for one read: its failure
/// is kept in its entry. Needs no interpreter lock.
std::vector<std::vector<SamRecords>> render_sam_records(const std::vector<std::vector<tavik::Read>>& groups);

/// One list per group, one read dictionary per read, in order; `sam` comes from
/// render_sam_records over the same groups, and a read's records are stored under
/// SAM_RECORD_KEY of its "metadata". Each read is converted on its own: a read whose SAM
/// records cannot be made or decoded (UTF-8) is returned without them, and one that cannot be
/// converted at all is left out; either failure is logged as an error on the Python logger
/// "tavik_pyclient", and the other reads are returned. Needs the interpreter lock.
pybind11::list completed_reads_to_list(const std::vector<std::vector<tavik::Read>>& groups,
                                       const std::vector<std::vector<SamRecords>>& sam);

}  // namespace tavik::python
