/*
 * Computes BAM index bins for 0-based half-open regions and splits BGZF virtual offsets. Both bin
 * functions use LEVELS, where each level pairs a bin width of 2^shift bases with the number of its
 * first bin.
 */
#include "bam/bam_bins.h"

namespace vorn::bam::util::internal {

namespace {

struct Level {
    int shift;
    int64_t offset;
};

// Finest level first, as reg2bin searches them.
constexpr Level LEVELS[] = {{14, 4681}, {17, 585}, {20, 73}, {23, 9}, {26, 1}};

}  // namespace

uint16_t reg_to_bin(int32_t begin, int32_t end) {
    // 64-bit arithmetic: end - 1 must not overflow for any end.
    const int64_t b = begin;
    const int64_t e = static_cast<int64_t>(end) - 1;
    // For example, [0, 100) has b = 0 and e = 99, which are equal after shifting by 14, giving bin
    // 4681.
    for (const Level& level : LEVELS) {
        if ((b >> level.shift) == (e >> level.shift)) {
            return static_cast<uint16_t>(level.offset + (b >> level.shift));
        }
    }
    return 0;
}

void reg_to_bins(int32_t begin, int32_t end, std::vector<uint16_t>& bins) {
    const int64_t b = begin;
    const int64_t e = static_cast<int64_t>(end) - 1;
    bins.push_back(0);
    // Walks from the coarsest level to the finest, so [0, 100) appends 0, 1, 9, 73, 585, 4681.
    for (auto level = std::end(LEVELS); level != std::begin(LEVELS);) {
        --level;
        for (int64_t k = level->offset + (b >> level->shift); k <= level->offset + (e >> level->shift); ++k) {
            bins.push_back(static_cast<uint16_t>(k));
        }
    }
}

// For example, (5 << 16) | 7 gives block offset 5 and in-block offset 7.
void unpack_virtual_offset(uint64_t virtual_offset, uint64_t& block_offset, uint16_t& in_block_offset) {
    block_offset = virtual_offset >> 16;
    in_block_offset = static_cast<uint16_t>(virtual_offset & 0xFFFFU);
}

}  // namespace vorn::bam::util::internal
