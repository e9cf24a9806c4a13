// Packing SEQ into BAM's 4-bit base codes and QUAL into raw Phred bytes, and back.
// Safe from any thread.
#pragma once

#include <string>

#include "bam/bam_record.h"

namespace vorn::bam::util::internal {

// "*" sets l_seq to 0 and changes nothing else. Otherwise sets l_seq and packs two bases per byte
// of record.seq, the first in the high nibble (an odd last base leaves the low nibble 0). 'U'
// counts as 'T'. Returns false with "Invalid sequence code detected" for any other letter
// outside "=ACMGRSVTWYHKDBN" (lower case included), or "Sequence too long" beyond int32.
bool pack_seq_string(const std::string& seq, BamRecord& record, std::string& error);

// Sizes record.qual to l_seq: all 0xFF for "*", otherwise each character's code minus 33.
// REQUIRES: qual is "*" or l_seq characters long.
void pack_phred_string(const std::string& qual, BamRecord& record);

// Appends the l_seq base letters of record.seq to `out`.
// REQUIRES: record.seq holds at least (l_seq + 1) / 2 bytes.
void unpack_seq_string(const BamRecord& record, std::string& out);

// Appends the quality text to `out`: "*" when l_seq is 0 or the first quality is 0xFF,
// otherwise each byte plus 33. REQUIRES: record.qual holds at least l_seq bytes.
void unpack_phred_string(const BamRecord& record, std::string& out);

}  // namespace vorn::bam::util::internal
