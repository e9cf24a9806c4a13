#include "bam/sam_record_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "bam/aux_fields.h"
#include "bam/bam_bins.h"
#include "bam/cigar_codec.h"
#include "bam/reference_names.h"
#include "bam/sequence_codec.h"

namespace vorn::bam::util {

namespace {

const char* const MALFORMED_LINE = "Malformed SAM line detected";
// The ninth column as written, whatever `tlen` holds: reads here are single-ended, and the files
// and peers that take these lines rely on this form.
const char* const WRITTEN_TEMPLATE_LENGTH = "0";

// A whole token as a decimal number within [low, high].
bool parse_number(const std::string& token, long long low, long long high, long long& out) {
    if (token.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    if (errno == ERANGE || end != token.c_str() + token.size() || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

struct MandatoryFields {
    std::string qname, flag, rname, pos, mapq, cigar, rnext, pnext, tlen, seq, qual;
};

// Reads the numbers of the mandatory fields into the record; false when one is not a number its
// field can hold.
bool read_numbers(const MandatoryFields& fields, BamRecord& record) {
    constexpr long long INT32_MAX_VALUE = std::numeric_limits<int32_t>::max();
    constexpr long long INT32_MIN_VALUE = std::numeric_limits<int32_t>::min();
    long long flag = 0, pos = 0, mapq = 0, pnext = 0, tlen = 0;
    // POS and PNEXT are 1-based, 0 for none, so that the stored 0-based positions fit int32.
    if (!parse_number(fields.flag, 0, std::numeric_limits<uint16_t>::max(), flag) ||
        !parse_number(fields.pos, 0, INT32_MAX_VALUE, pos) ||
        !parse_number(fields.mapq, 0, std::numeric_limits<uint8_t>::max(), mapq) ||
        !parse_number(fields.pnext, 0, INT32_MAX_VALUE, pnext) ||
        !parse_number(fields.tlen, INT32_MIN_VALUE, INT32_MAX_VALUE, tlen)) {
        return false;
    }
    record.flag = static_cast<uint16_t>(flag);
    record.pos = static_cast<int32_t>(pos - 1);
    record.mapq = static_cast<uint8_t>(mapq);
    record.next_pos = static_cast<int32_t>(pnext - 1);
    record.tlen = static_cast<int32_t>(tlen);
    return true;
}

bool read_optional_fields(std::istringstream& stream, BamRecord& record, std::string& error) {
    if (stream.peek() == '\t') {
        stream.get();
    }
    // A line that ends in a TAB or a line break has an empty or a line-break field, which fails.
    while (!stream.eof()) {
        std::string field;
        std::getline(stream, field, '\t');
        AuxData aux;
        if (!internal::parse_aux_field(field, aux, error)) {
            return false;
        }
        record.aux_data.push_back(std::move(aux));
    }
    return true;
}

// The CIGAR text of a record, taken from its "CG" field when its own CIGAR is the long-form
// placeholder; sets `from_cg` then.
bool cigar_text(const BamRecord& record, std::string& out, bool& from_cg, std::string& error) {
    from_cg = false;
    bool long_form = false;
    std::string text;
    if (!internal::unpack_cigar_string(record.cigar.data(), record.cigar.size(), text, record.l_seq, long_form,
                                       error)) {
        return false;
    }
    if (long_form) {
        for (const AuxData& aux : record.aux_data) {
            if (aux.tag == "CG" && aux.type == 'B') {
                const std::vector<uint32_t> words =
                        internal::array_as_words(boost::any_cast<const AuxNumericalArray&>(aux.value));
                text.clear();
                if (!internal::unpack_cigar_string(words.data(), words.size(), text, record.l_seq, long_form,
                                                   error)) {
                    return false;
                }
                from_cg = true;
                break;
            }
        }
    }
    out += text;
    return true;
}

}  // namespace

bool parse_sam_line_to_bam_record(const std::string& line, BamRecord& record, const std::vector<RefSeq>& refs,
                                  std::string& error) {
    std::istringstream stream(line);
    MandatoryFields f;
    stream >> f.qname >> f.flag >> f.rname >> f.pos >> f.mapq >> f.cigar >> f.rnext >> f.pnext >> f.tlen >> f.seq >>
            f.qual;
    if (f.qname.empty() || f.rname.empty() || f.cigar.empty() || f.rnext.empty() || f.seq.empty() ||
        f.qual.empty() || (f.qual != "*" && f.seq.size() != f.qual.size()) || !read_numbers(f, record)) {
        error = MALFORMED_LINE;
        return false;
    }
    record.read_name = f.qname;
    if (!internal::pack_cigar_string(f.cigar, record, record.ref_span, static_cast<int32_t>(
                                             std::min<std::size_t>(f.seq.size(), std::numeric_limits<int32_t>::max())),
                                     error)) {
        return false;
    }
    const int64_t end = static_cast<int64_t>(record.pos) + static_cast<int64_t>(record.ref_span);
    if (end > std::numeric_limits<int32_t>::max()) {
        error = MALFORMED_LINE;
        return false;
    }
    record.bin = internal::reg_to_bin(record.pos, static_cast<int32_t>(end));
    record.ref_id = internal::get_ref_index(refs, f.rname);
    record.next_ref_id = internal::get_ref_index(refs, f.rnext == "=" ? f.rname : f.rnext);
    if (!internal::pack_seq_string(f.seq, record, error)) {
        return false;
    }
    if (record.l_seq != 0) {
        internal::pack_phred_string(f.qual, record);
    }
    if (!read_optional_fields(stream, record, error)) {
        return false;
    }
    record.sam_line = line;
    return true;
}

bool update_sam_line(const std::vector<RefSeq>& refs, BamRecord& record, std::string& error) {
    std::string cigar;
    bool from_cg = false;
    if (!cigar_text(record, cigar, from_cg, error)) {
        return false;
    }
    std::string rnext;
    std::string rname;
    // A reference outside the list is refused without a message: `error` is left as it was.
    if (!internal::get_ref_name(refs, record.next_ref_id, rnext) || !internal::get_ref_name(refs, record.ref_id, rname)) {
        return false;
    }
    if (rnext != "*" && rnext == rname) {
        rnext = "=";
    }
    const auto length = static_cast<std::size_t>(record.l_seq);
    if (record.l_seq < 0 || record.seq.size() < (length + 1) / 2 || record.qual.size() < length) {
        error = "Sequence or qualities shorter than l_seq in record " + record.read_name;
        return false;
    }
    std::string text = record.read_name + '\t' + std::to_string(record.flag) + '\t' + rname + '\t' +
                       std::to_string(static_cast<int64_t>(record.pos) + 1) + '\t' + std::to_string(record.mapq) +
                       '\t' + cigar + '\t' + rnext + '\t' + std::to_string(static_cast<int64_t>(record.next_pos) + 1) +
                       '\t' + WRITTEN_TEMPLATE_LENGTH + '\t';
    if (record.l_seq == 0) {
        text += "*\t*";
    } else {
        internal::unpack_seq_string(record, text);
        text += '\t';
        internal::unpack_phred_string(record, text);
    }
    for (const AuxData& aux : record.aux_data) {
        if (from_cg && aux.tag == "CG" && aux.type == 'B') {
            from_cg = false;  // only the field the CIGAR came from is left out
            continue;
        }
        if (!internal::write_aux_field(aux, text, error)) {
            return false;
        }
    }
    record.sam_line = std::move(text);
    return true;
}

}  // namespace vorn::bam::util
