#pragma once
// Packed k-mers ("states"): k bases of two bits each, the first base in the most significant
// pair, so a state is the k-mer's number in base 4 with A, C, G, T as digits 0 to 3. Reverse
// complements of states, cutting a state to its middle bases, and the labels of all k-mers.
// All functions are pure and safe from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace common {

/// The state of the reverse complement of the k-mer `value`. Bits at and above 2k are ignored;
/// k = 0 gives 0. REQUIRES: k <= 32.
uint64_t rev_comp_kmer_value(uint64_t value, uint64_t k);

/// The middle k_to bases of a k_from-base state. With an odd difference the extra base is
/// dropped from the start of the k-mer when `flag` is true, from its end otherwise. k_to not
/// below k_from returns the state unchanged; k_to of 0 or less gives 0. Exact up to 15 bases.
int reduce_state(int state, int k_from, int k_to, bool flag);

/// Fills `labels` with the 4^k k-mer texts in state order (AA..A, AA..C, ..., TT..T) and `index`
/// with each label's state. k below 1 leaves both empty. Exact up to k = 15.
/// @throws std::length_error for a negative k, after emptying both.
void build_labls(std::vector<std::string>& labels, std::map<std::string, int>& index, int k);

}  // namespace common
