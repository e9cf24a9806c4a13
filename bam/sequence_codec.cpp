/*
 * Converts SEQ letters to BAM's 4-bit codes, packed two per byte, and QUAL characters to Phred
 * bytes, and back again. pack_seq_string sets l_seq, and pack_phred_string relies on l_seq to size
 * the qualities, so pack_seq_string must run first. The unpack functions read l_seq bases from
 * record.seq and l_seq bytes from record.qual.
 */
#include "bam/sequence_codec.h"

#include <cstdint>
#include <limits>

#include "bam/code_maps.h"

namespace vorn::bam::util::internal {

namespace {

// Marks absent qualities. Packing fills all l_seq bytes with it, while unpacking tests only the
// first byte.
constexpr uint8_t MISSING_QUALITY = 0xFF;
constexpr int PHRED_OFFSET = 33;

const CodeMap& seq_codes_map() {
    static const CodeMap SEQ_CODES_MAP = [] {
        CodeMap map = fillmap(SEQ_CODES);
        // 'U' takes the code of 'T', so it reads back as 'T'.
        map[static_cast<unsigned char>('U')] = map[static_cast<unsigned char>('T')];
        return map;
    }();
    return SEQ_CODES_MAP;
}

}  // namespace

bool pack_seq_string(const std::string& seq, BamRecord& record, std::string& error) {
    if (seq == "*") {
        record.l_seq = 0;
        return true;
    }
    if (seq.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        error = "Sequence too long";
        return false;
    }
    const CodeMap& codes = seq_codes_map();
    record.l_seq = static_cast<int32_t>(seq.size());
    // Zero-filled because both nibbles are ORed in: "ACG" gives the bytes 0x12 and 0x40.
    record.seq.assign((seq.size() + 1) / 2, 0);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const int code = codes[static_cast<unsigned char>(seq[i])];
        // When this fails, l_seq is already set and seq is partly filled.
        if (code < 0) {
            error = "Invalid sequence code detected";
            return false;
        }
        record.seq[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
    }
    return true;
}

void pack_phred_string(const std::string& qual, BamRecord& record) {
    const auto length = static_cast<std::size_t>(record.l_seq);
    if (qual == "*") {
        record.qual.assign(length, MISSING_QUALITY);
        return;
    }
    record.qual.resize(length);
    for (std::size_t i = 0; i < length && i < qual.size(); ++i) {
        // '!' gives quality 0 and 'I' gives 40.
        record.qual[i] = static_cast<uint8_t>(static_cast<unsigned char>(qual[i]) - PHRED_OFFSET);
    }
}

void unpack_seq_string(const BamRecord& record, std::string& out) {
    const auto length = static_cast<std::size_t>(record.l_seq);
    out.reserve(out.size() + length);
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t byte = record.seq[i / 2];
        out += SEQ_CODES[i % 2 == 0 ? byte >> 4 : byte & 0xFU];
    }
}

void unpack_phred_string(const BamRecord& record, std::string& out) {
    // l_seq is tested first so that an empty qual is never indexed.
    if (record.l_seq == 0 || record.qual[0] == MISSING_QUALITY) {
        out += '*';
        return;
    }
    const auto length = static_cast<std::size_t>(record.l_seq);
    for (std::size_t i = 0; i < length; ++i) {
        // Quality 40 is written back as 'I'.
        out += static_cast<char>(record.qual[i] + PHRED_OFFSET);
    }
}

}  // namespace vorn::bam::util::internal
