// The letters of BAM's CIGAR operation codes and 4-bit base codes, and lookup tables from a
// character to its code. Read-only after load; safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace vorn::bam::util {

// Operation letters in BAM order: code 0 is 'M', code 8 is 'X'.
inline constexpr std::string_view CIGAR_OP_CODES = "MIDNSHP=X";
// Base letters in BAM order: code 0 is '=', code 15 is 'N'.
inline constexpr std::string_view SEQ_CODES = "=ACMGRSVTWYHKDBN";

namespace internal {

// Code of every character value (indexed as unsigned char): its position in a code string, or -1.
using CodeMap = std::array<int, 256>;

// The code map of `codes`. Letters are case-sensitive.
CodeMap fillmap(std::string_view codes);

}  // namespace internal

}  // namespace vorn::bam::util
