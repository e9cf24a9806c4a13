/*
 * Turns CIGAR text into BAM operation words and back. parse_ops walks the text with strtol, looks
 * each operation letter up in a character map built on first use, and sums the reference span.
 * pack_cigar_string either stores the words directly or, above MAX_CIGAR_OPS, moves them into a
 * "CG" array and leaves a two-word placeholder. unpack_cigar_string rebuilds the text and reports
 * whether the words have the placeholder's shape, so a caller knows to read the "CG" field
 * instead.
 */
#include "bam/cigar_codec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bam/code_maps.h"

namespace vorn::bam::util::internal {

namespace {

// Positions of S and N in CIGAR_OP_CODES, used to build the placeholder and to recognise it.
constexpr int OP_SOFT_CLIP = 4;
constexpr int OP_SKIP = 3;

const CodeMap& cigar_op_codes_map() {
    // Built on the first call only; a function-local static is initialized once even when callers
    // arrive concurrently.
    static const CodeMap CIGAR_OP_CODES_MAP = fillmap(CIGAR_OP_CODES);
    return CIGAR_OP_CODES_MAP;
}

bool consumes_reference(int code) {
    // M, D, N, = and X.
    return code == 0 || code == 2 || code == 3 || code == 7 || code == 8;
}

// Parses the operations of a CIGAR text (not "*") into `ops`, adding to `ref_span`.
bool parse_ops(const std::string& cigar, std::vector<uint32_t>& ops, uint64_t& ref_span, std::string& error) {
    const CodeMap& codes = cigar_op_codes_map();
    const char* p = cigar.c_str();
    const char* const end = p + cigar.size();
    while (p < end) {
        char* after = nullptr;
        errno = 0;
        const long length = std::strtol(p, &after, 10);
        // Rejects a missing number (after == p, and the quoted text is then empty), an overflow of
        // long, a negative length, or a length past 28 bits such as 268435456M.
        if (after == p || errno == ERANGE || length < 0 || length > static_cast<long>(MAX_CIGAR_OP_LENGTH)) {
            error = "Invalid cigar op length detected: '" + std::string(p, static_cast<std::size_t>(after - p)) + "'";
            return false;
        }
        // A number with no letter after it, as the trailing 5 of "10M5", ends the text here.
        if (after == end) {
            error = "Invalid cigar op detected: ''";
            return false;
        }
        const int code = codes[static_cast<unsigned char>(*after)];
        if (code < 0) {
            error = std::string("Invalid cigar op detected: '") + *after + "'";
            return false;
        }
        // The word is length << 4 | code, so "10M" gives 160 and "5S" gives 84.
        ops.push_back((static_cast<uint32_t>(length) << 4) | static_cast<uint32_t>(code));
        if (consumes_reference(code)) {
            ref_span += static_cast<uint64_t>(length);
        }
        // Steps over the single letter so that the next strtol starts on the following number.
        p = after + 1;
    }
    return true;
}

}  // namespace

bool pack_cigar_string(const std::string& cigar, BamRecord& record, uint64_t& ref_span, int32_t seq_length,
                       std::string& error) {
    record.cigar.clear();
    ref_span = 0;
    // "*" leaves record.cigar empty and counts a span of 1.
    if (cigar == "*") {
        ref_span = 1;
        return true;
    }
    std::vector<uint32_t> ops;
    if (!parse_ops(cigar, ops, ref_span, error)) {
        return false;
    }
    if (ops.size() <= MAX_CIGAR_OPS) {
        record.cigar = std::move(ops);
        return true;
    }
    // The placeholder must hold both lengths in 28 bits, so a long CIGAR is refused when the
    // sequence or the span is too large; the error text quotes the span in either case.
    if (seq_length < 0 || static_cast<uint32_t>(seq_length) > MAX_CIGAR_OP_LENGTH ||
        ref_span > MAX_CIGAR_OP_LENGTH) {
        error = "Invalid cigar op length detected: '" + std::to_string(ref_span) + "'";
        return false;
    }
    AuxNumericalArray full;
    full.type = 'I';
    full.count = static_cast<uint32_t>(ops.size());
    full.data.resize(ops.size() * sizeof(uint32_t));
    // Copies the words in host byte order, four bytes each, as the data of the 'I' array.
    std::memcpy(full.data.data(), ops.data(), full.data.size());
    record.aux_data.push_back(AuxData{"CG", 'B', std::move(full)});
    // For a 100-base read spanning 5000 reference bases the placeholder is {1604, 80003}, that is
    // 100S then 5000N.
    record.cigar = {(static_cast<uint32_t>(seq_length) << 4) | OP_SOFT_CLIP,
                    (static_cast<uint32_t>(ref_span) << 4) | OP_SKIP};
    return true;
}

bool unpack_cigar_string(const uint32_t* ops, std::size_t count, std::string& out, int32_t seq_length,
                         bool& long_form, std::string& error) {
    long_form = false;
    // No words means no CIGAR, which is written "*"; long_form stays false.
    if (count == 0) {
        out += '*';
        return true;
    }
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t code = ops[i] & 0xFU;
        // Codes 9 to 15 fit in 4 bits but have no letter. The text is built separately, so `out`
        // is untouched when this fails.
        if (code >= CIGAR_OP_CODES.size()) {
            error = "Invalid cigar op code detected: " + std::to_string(code);
            return false;
        }
        text += std::to_string(ops[i] >> 4);
        text += CIGAR_OP_CODES[code];
    }
    // Only the first word is tested, and a negative seq_length never matches.
    long_form = (ops[0] & 0xFU) == OP_SOFT_CLIP && seq_length >= 0 &&
                (ops[0] >> 4) >= static_cast<uint32_t>(seq_length);
    out += text;
    return true;
}

}  // namespace vorn::bam::util::internal
