// Packing a CIGAR text into BAM operation words ((length << 4) | code) and back. A CIGAR of more
// than 65535 operations, which a BAM record cannot count, is kept whole in a "CG" optional field
// (type 'B', subtype 'I') and the record's own CIGAR becomes a placeholder: an S as long as the
// sequence followed by an N as long as the reference span. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bam/bam_record.h"

namespace vorn::bam::util::internal {

// Most operations a BAM record can count; more go to the "CG" field.
constexpr std::size_t MAX_CIGAR_OPS = 65535;
// Longest operation a 28-bit length field holds.
constexpr uint32_t MAX_CIGAR_OP_LENGTH = (1U << 28) - 1;

// Stores the operations of `cigar` ("*" for none) in record.cigar, appending the "CG" field for
// a long CIGAR, and sets `ref_span` to the reference bases covered (M, D, N, = and X; 1 for "*").
// Returns false with `error` set for an unknown operation letter ("Invalid cigar op detected:
// '<letter>'") or a length that is missing, negative or longer than 28 bits ("Invalid cigar op
// length detected: '<text>'").
bool pack_cigar_string(const std::string& cigar, BamRecord& record, uint64_t& ref_span, int32_t seq_length,
                       std::string& error);

// Appends the text of `count` operation words to `out` ("*" for none). `long_form` tells whether
// they look like the placeholder of a long CIGAR: a first S at least `seq_length` long.
// Returns false with `error` set for an operation code beyond 'X'.
bool unpack_cigar_string(const uint32_t* ops, std::size_t count, std::string& out, int32_t seq_length,
                         bool& long_form, std::string& error);

}  // namespace vorn::bam::util::internal
