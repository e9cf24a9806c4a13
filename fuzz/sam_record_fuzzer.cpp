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

std::size_t cg_arrays(const vorn::bam::BamRecord& record) {
    std::size_t count = 0;
    for (const vorn::bam::AuxData& aux : record.aux_data) {
        count += aux.tag == "CG" && aux.type == 'B' ? 1 : 0;
    }
    return count;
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
        // A repeated "CG" array is not valid SAM: the codec takes the first as the long CIGAR and
        // drops it, so the next one takes its place when the written line is read again.
        if (cg_arrays(record) > 1) {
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
