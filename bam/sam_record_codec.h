// The SAM/BAM record codec: one SAM text line read into a BamRecord (CIGAR, sequence and
// qualities packed as BAM stores them, optional fields typed) and a record written back as a SAM
// line. Reference names resolve against a reference list. Records live in memory only; no BAM
// file is read or written. Safe from any thread for distinct records.
#pragma once

#include <string>
#include <vector>

#include "bam/bam_record.h"

namespace vorn::bam::util {

// Fills `record` (default-constructed) from a SAM line: the eleven mandatory fields separated by
// white space, then TAB-separated optional fields. On success `sam_line` holds a copy of the line.
// Returns false with `error` set (the record then holds what was filled before) for:
// "Malformed SAM line detected" (a field missing or empty, a number that is not one or that its
// field cannot hold, QUAL neither "*" nor as long as SEQ, an alignment ending beyond the int32
// positions), and the CIGAR, sequence and optional-field errors of cigar_codec.h,
// sequence_codec.h and aux_fields.h.
// @throws std::invalid_argument for an optional-field number that is not one, and
//         std::runtime_error for an array with more numbers than commas (see aux_fields.h).
bool parse_sam_line_to_bam_record(const std::string& line, BamRecord& record, const std::vector<RefSeq>& refs,
                                  std::string& error);

// Rebuilds record.sam_line from its members: the mandatory fields (RNEXT written "=" when it
// names RNAME, TLEN always written 0 whatever `tlen` holds), the full CIGAR of a long-CIGAR
// placeholder from its "CG" field, and the optional fields in order. Returns false, with `sam_line`
// unchanged, for a reference id that is neither -1 nor in the list (leaving `error` as it was), and
// with `error` set for a record whose sequence or qualities are shorter than l_seq, or an operation
// or optional field type it cannot write.
// @throws the exceptions of write_aux_field (aux_fields.h).
bool update_sam_line(const std::vector<RefSeq>& refs, BamRecord& record, std::string& error);

}  // namespace vorn::bam::util
