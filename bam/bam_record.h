// BamRecord: one alignment record in memory, laid out after the binary BAM record
// (packed CIGAR, 4-bit bases, raw Phred qualities, typed optional fields), with the
// SAM text it was read from or written to. Plain values; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

namespace vorn::bam {

// The value of a 'B' optional field: `count` elements of subtype `type` ('c', 'C' one byte;
// 's', 'S' two; 'i', 'I', 'f' four) in machine byte order.
struct AuxNumericalArray {
    char type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
};

// One optional field. `value` holds, by `type`: 'A' char, 'c' int8_t, 'C' uint8_t, 's' int16_t,
// 'S' uint16_t, 'i' int32_t, 'I' uint32_t, 'f' float, 'Z' and 'H' std::string,
// 'B' AuxNumericalArray.
struct AuxData {
    std::string tag;
    char type = 0;
    boost::any value;
};

// One reference sequence; the codec reads only its name.
struct RefSeq {
    std::string name;
    uint64_t length = 0;
};

struct BamRecord {
    int32_t ref_id = -1;       // index of RNAME in the reference list; -1 for "*" or unknown
    int32_t pos = -1;          // 0-based: POS - 1
    std::string read_name;     // QNAME
    uint8_t mapq = 0;
    uint16_t bin = 0;          // BAM bin of [pos, pos + ref_span)
    uint16_t flag = 0;
    int32_t l_seq = 0;         // number of bases; 0 when SEQ is "*"
    int32_t next_ref_id = -1;  // index of RNEXT, as for ref_id
    int32_t next_pos = -1;     // PNEXT - 1
    int32_t tlen = 0;
    std::vector<uint32_t> cigar;  // (length << 4) | operation code
    uint64_t ref_span = 0;        // reference bases covered by the CIGAR (1 for "*")
    std::vector<uint8_t> seq;     // two 4-bit base codes per byte, the first base high
    std::vector<uint8_t> qual;    // Phred qualities; all 0xFF when QUAL is "*"
    std::vector<AuxData> aux_data;
    std::string sam_line;
};

}  // namespace vorn::bam
