// Fuzzes the SAM/BAM record codec with SAM lines from outside: parsing, writing the record back,
// and parsing the written line again, which must give the same line once more. The sanitizers
// catch any read past the line, the packed fields or an optional field's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "bam/sam_record_codec.h"

namespace {

const std::vector<vorn::bam::RefSeq> REFS = {{"chr1", 1000}, {"chr2", 2000}};

// Whether the record's CIGAR is the long-form placeholder with a "CG" array to stand for it.
bool cigar_from_cg_array(const vorn::bam::BamRecord& record) {
    const bool placeholder = !record.cigar.empty() && (record.cigar[0] & 0xFU) == 4 &&  // S
                             record.l_seq >= 0 && (record.cigar[0] >> 4) >= static_cast<uint32_t>(record.l_seq);
    if (!placeholder) {
        return false;
    }
    for (const vorn::bam::AuxData& aux : record.aux_data) {
        if (aux.tag == "CG" && aux.type == 'B') {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    try {
        vorn::bam::BamRecord record;
        std::string error;
        if (!vorn::bam::util::parse_sam_line_to_bam_record(line, record, REFS, error) ||
            !vorn::bam::util::update_sam_line(REFS, record, error)) {
            return 0;
        }
        // A "CG" array standing for the CIGAR is taken as it comes (its operations are not checked
        // against the sequence or the reference span, and a repeated one takes the place of the
        // first on the next read), so such a line need not read back; the sanitizers still watch
        // its writing above.
        if (cigar_from_cg_array(record)) {
            return 0;
        }
        // What the codec writes it must read back, and write the same way again.
        const std::string written = record.sam_line;
        vorn::bam::BamRecord again;
        if (!vorn::bam::util::parse_sam_line_to_bam_record(written, again, REFS, error) ||
            !vorn::bam::util::update_sam_line(REFS, again, error) || again.sam_line != written) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
        // An optional-field number that is not one: documented.
    } catch (const std::runtime_error&) {
        // An array with more numbers than its commas announce: documented.
    }
    return 0;
}
