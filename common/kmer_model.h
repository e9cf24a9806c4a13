#pragma once
// Loading a k-mer level model: a tab-separated table (see TextFile) with one row per k-mer, in
// state order, and at least the columns "level_mean", "level_stdv", "sd_mean" and "sd_stdv"
// in any order. Safe from any thread.

#include <string>
#include <vector>

namespace common {

/// Fills the level mean, level deviation and sd mean of every row, and in `sd_weight`
/// sd_mean^3 / sd_stdv^2, and returns k, derived from the number of rows (4^k, k from 3 to 7).
/// @throws std::runtime_error for a file that cannot be read (TextFile's errors), for a missing
///         column ("Error: Missing column "<name>" in model file "<path>"", nothing filled), and
///         "Invalid model length." for another number of rows (the vectors stay filled).
int load_model(const std::string& path, std::vector<float>& level_mean, std::vector<float>& level_stdv,
               std::vector<float>& sd_mean, std::vector<float>& sd_weight);

}  // namespace common
