// The binning scheme of BAM indexes (the bin of an alignment, the bins overlapping a region) and
// the split of a BGZF virtual file offset. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vorn::bam::util::internal {

// The smallest bin that holds the 0-based region [begin, end) (the binning scheme's reg2bin);
// an empty region before 0, such as (-1, 0), gives 4680.
uint16_t reg_to_bin(int32_t begin, int32_t end);

// Appends bin 0 and every bin of each level that overlaps [begin, end), level by level
// (the binning scheme's reg2bins). The vector is not cleared.
void reg_to_bins(int32_t begin, int32_t end, std::vector<uint16_t>& bins);

// The file offset of the compressed block (upper 48 bits) and the offset inside the
// uncompressed block (lower 16 bits).
void unpack_virtual_offset(uint64_t virtual_offset, uint64_t& block_offset, uint16_t& in_block_offset);

}  // namespace vorn::bam::util::internal
