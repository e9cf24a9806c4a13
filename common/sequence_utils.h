#pragma once
// Base letters and two-bit base codes: conversions and reverse complements of nucleotide
// sequences. Base codes are A = 0, C = 1, G = 2, T = 3; the complement of code c is 3 - c.
// All functions are pure and safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

/// The letters ("ACGT") of `count` codes. A code outside 0 to 3 gives 'N'.
std::string seq_vector_to_string(const int8_t* codes, std::size_t count);
std::string seq_vector_to_string(const std::vector<int8_t>& codes);

/// One code per byte of the text: A/a 0, C/c 1, G/g 2, T/t 3, anything else -1.
std::vector<int> string_to_seq_vector(const std::string& sequence);

/// The reverse complement of a letter sequence. Characters found in `pass_through` are copied
/// unchanged; the others are complemented through the IUPAC letters (upper case only: A T, C G,
/// B V, D H, K M, R Y, S S, W W), and every other byte, N and lower case included, becomes 'X'.
std::string reverse_complement_strand(const std::string& sequence, const std::string& pass_through);

/// The reverse complement of a code sequence: element j is 3 - code n-1-j.
/// REQUIRES: every code lies in 0 to 3.
std::vector<int8_t> reverse_complement_strand(const std::vector<int8_t>& codes);

}  // namespace common
