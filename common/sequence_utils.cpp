/*
 * Converts between base letters and integer base codes, and builds reverse complements of letter
 * or code sequences. Every lookup goes through a table built once: code to letter indexes
 * BASE_LETTERS by code, and letter to code uses a 256-entry table filled from the same four
 * letters, so both directions agree on the order A, C, G, T.
 */
#include "common/sequence_utils.h"

#include <array>

namespace common {

namespace {

constexpr char BASE_LETTERS[] = "ACGT";

// Every byte maps to -1 except the four letters and their lower-case forms. For example, 'G' sits
// at index 2 of BASE_LETTERS, so the table maps both 'G' and 'G' + 32, which is 'g', to 2.
std::array<int, 256> make_letter_codes() {
    std::array<int, 256> codes{};
    codes.fill(-1);
    for (int code = 0; code < 4; ++code) {
        const auto upper = static_cast<unsigned char>(BASE_LETTERS[code]);
        codes[upper] = code;
        codes[upper + ('a' - 'A')] = code;
    }
    return codes;
}

}  // namespace

std::string seq_vector_to_string(const int8_t* codes, std::size_t count) {
    std::string letters(count, '-');
    for (std::size_t i = 0; i < count; ++i) {
        const int8_t code = codes[i];
        // Negative codes fail the first test and codes of 4 or more fail the second, so code 5
        // gives 'N'; the '-' fill never survives.
        letters[i] = (code >= 0 && code < 4) ? BASE_LETTERS[code] : 'N';
    }
    return letters;
}

std::string seq_vector_to_string(const std::vector<int8_t>& codes) {
    return seq_vector_to_string(codes.data(), codes.size());
}

std::vector<int> string_to_seq_vector(const std::string& sequence) {
    // Built on the first call only; later calls reuse the same table.
    static const std::array<int, 256> letter_codes = make_letter_codes();
    std::vector<int> codes;
    codes.reserve(sequence.size());
    for (const char c : sequence) {
        // The cast keeps bytes above 127 in the table's range 128 to 255 rather than at negative
        // indexes.
        codes.push_back(letter_codes[static_cast<unsigned char>(c)]);
    }
    return codes;
}

std::string reverse_complement_strand(const std::string& sequence, const std::string& pass_through) {
    static const std::array<char, 256> translationDict = [] {
        std::array<char, 256> table{};
        table.fill('X');
        // Each pair maps its first letter to its second; a byte that is no pair's first letter
        // keeps 'X'.
        const char* pairs[] = {"AT", "BV", "CG", "DH", "GC", "HD", "KM", "MK",
                               "RY", "SS", "TA", "VB", "WW", "YR"};
        for (const char* pair : pairs) {
            table[static_cast<unsigned char>(pair[0])] = pair[1];
        }
        return table;
    }();
    const std::size_t n = sequence.size();
    std::string result(n, ' ');
    for (std::size_t j = 0; j < n; ++j) {
        // Reading from the end reverses the sequence as it goes: "ACN" with pass_through "N" gives
        // 'N', 'G', 'T', so "NGT".
        const char c = sequence[n - 1 - j];
        result[j] = pass_through.find(c) != std::string::npos ? c
                                                               : translationDict[static_cast<unsigned char>(c)];
    }
    return result;
}

std::vector<int8_t> reverse_complement_strand(const std::vector<int8_t>& codes) {
    // Entry c holds 3 - c, so code 1 (C) gives 2 (G).
    static const std::array<int8_t, 4> translationDict = {3, 2, 1, 0};
    const std::size_t n = codes.size();
    std::vector<int8_t> result(n);
    for (std::size_t j = 0; j < n; ++j) {
        const int8_t code = codes[n - 1 - j];
        // Codes outside 0 to 3 are outside the function's range; they are complemented
        // arithmetically rather than read past the table.
        result[j] = (code >= 0 && code < 4) ? translationDict[static_cast<std::size_t>(code)]
                                            : static_cast<int8_t>(3 - code);
    }
    return result;
}

}  // namespace common
