/*
 * Handles k-mers coded two bits per base, with A, C, G and T as 0 to 3 and the last base in the
 * lowest bits. It covers reverse complement, shortening a state, and building the label table in
 * state order.
 */
#include "common/kmer_utils.h"

#include <stdexcept>

namespace common {

uint64_t rev_comp_kmer_value(uint64_t value, uint64_t k) {
    uint64_t result = 0;
    for (uint64_t i = 0; i < k; ++i) {
        // Reads bases from the first and writes each complement from the lowest bits up, e.g. k =
        // 2, value 1 (AC) gives 11 (GT).
        const uint64_t field = (value >> (2 * (k - 1 - i))) & 3U;
        result |= (3U - field) << (2 * i);
    }
    return result;
}

int reduce_state(int state, int k_from, int k_to, bool flag) {
    const int diff = k_from - k_to;
    if (diff <= 0) {
        return state;
    }
    if (k_to <= 0) {
        return 0;
    }
    // Drops half the extra bases from the end, one more for an odd difference unless flag is set:
    // going from k 6 to k 3 without flag drops the last two bases.
    const int low = diff / 2 + ((diff % 2 != 0 && !flag) ? 1 : 0);
    // Beyond 15 bases the result is open; the shifts are only kept below the type's width.
    const unsigned shift = 2U * static_cast<unsigned>(low);
    const unsigned width = 2U * static_cast<unsigned>(k_to);
    if (shift >= 32) {
        return 0;
    }
    const uint32_t mask = width >= 32 ? ~uint32_t{0} : (uint32_t{1} << width) - 1U;
    const auto bits = static_cast<uint32_t>(state);
    return static_cast<int>((bits & (mask << shift)) >> shift);
}

void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k) {
    // The outputs are resized and cleared before k is checked, so a negative k leaves both empty
    // and then throws.
    const std::size_t count = k < 1 ? 0 : (std::size_t{1} << (2 * static_cast<unsigned>(k)));
    labels.resize(count);
    index.clear();
    if (k < 0) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    static constexpr char letters[] = "ACGT";
    std::vector<int> digits(static_cast<std::size_t>(k), 0);  // digit 0 is the last base
    const std::size_t length = static_cast<std::size_t>(k);
    for (std::size_t i = 0; i < count; ++i) {
        std::string label(length, 'A');
        for (std::size_t d = 0; d < length; ++d) {
            label[length - 1 - d] = letters[digits[d]];
        }
        for (std::size_t d = 0; d < length; ++d) {
            if (++digits[d] < 4) {
                break;
            }
            digits[d] = 0;
        }
        index[label] = static_cast<int>(i);
        labels[i] = std::move(label);
    }
}

}  // namespace common
