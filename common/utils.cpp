/*
 * Fixes the process-wide application name once, and splits a run of items into overlapping
 * inclusive index ranges whose count comes from count_chunks.
 */
#include "common/utils.h"

#include <cmath>

#include <boost/log/attributes/current_process_name.hpp>

#include "common/contract.h"
#include "common/never_destroyed.h"

namespace common {

const std::string& app_name(const char* name) {
    // Set only by the first call; later arguments matter only to the check below.
    static const NeverDestroyed<std::string> first_name(
            name != nullptr ? std::string(name) : boost::log::aux::get_process_name());
    const std::string& process_name = first_name.get();
    TAVIK_EXPECTS(!name || process_name == name, "");
    return process_name;
}

}  // namespace common

namespace common {

uint64_t count_chunks(uint64_t total, uint64_t chunk_size, uint64_t overlap) {
    if (total == 0) {
        return 0;
    }
    if (total <= chunk_size) {
        return 1;
    }
    // Each chunk after the first adds chunk_size - overlap new items. Example: total 11,
    // chunk_size 4, overlap 1 gives ceil(7 / 3) = 3 steps, so 4 chunks.
    const double steps = static_cast<double>(total - chunk_size) / static_cast<double>(chunk_size - overlap);
    return static_cast<uint64_t>(std::ceil(steps)) + 1;
}

std::vector<Chunk> distribute_chunks(uint64_t total, uint64_t chunk_size, uint64_t overlap) {
    std::vector<Chunk> result;
    if (total == 0) {
        return result;
    }
    const uint64_t n = count_chunks(total, chunk_size, overlap);
    // Counting shared items once per chunk gives 11 + 1 × 3 = 14 slots over 4 chunks: span 3, two
    // chunks of 4, so (0,3), (3,6), (6,8), (8,10).
    const uint64_t total_items = total + overlap * (n - 1);
    const uint64_t span_per_chunk = total_items / n;
    const uint64_t num_bigger_chunks = total_items - span_per_chunk * n;
    result.resize(n);
    TAVIK_EXPECTS(total_items == num_bigger_chunks * (span_per_chunk + 1) +
                                         (result.size() - num_bigger_chunks) * span_per_chunk,
                  "");
    uint64_t start = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const bool bigger = i < num_bigger_chunks;
        const uint64_t length = bigger ? span_per_chunk + 1 : span_per_chunk;
        result[i] = Chunk(start, start + length - 1);
        start += length - overlap;
    }
    return result;
}

}  // namespace common
