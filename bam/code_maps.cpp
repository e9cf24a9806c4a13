/*
 * Builds the character-to-code lookup tables that the CIGAR and sequence codecs consult.
 */
#include "bam/code_maps.h"

namespace vorn::bam::util {

namespace internal {

CodeMap fillmap(std::string_view codes) {
    CodeMap map;
    map.fill(-1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // A letter given twice keeps its later position.
        map[static_cast<unsigned char>(codes[i])] = static_cast<int>(i);
    }
    return map;
}

}  // namespace internal

}  // namespace vorn::bam::util
