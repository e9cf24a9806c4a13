/*
 * Loads a k-mer model table into four float vectors, turning the fourth into a weight, and derives
 * k from the row count.
 */
#include "common/kmer_model.h"

#include <stdexcept>

#include "common/text_file.h"

namespace common {

int load_model(const std::string& path, std::vector<float>& level_mean, std::vector<float>& level_stdv,
               std::vector<float>& sd_mean, std::vector<float>& sd_weight) {
    const TextFile table(path);
    const char* const names[] = {"level_mean", "level_stdv", "sd_mean", "sd_stdv"};
    int columns[4];
    // All four columns are found by name before any is loaded, so a missing one throws with the
    // vectors untouched.
    for (int i = 0; i < 4; ++i) {
        columns[i] = table.find_column(names[i]);
        if (columns[i] < 0) {
            throw std::runtime_error(std::string("Error: Missing column \"") + names[i] + "\" in model file \"" +
                                     path + "\"");
        }
    }
    table.LoadColumn(columns[0], level_mean, 0.0F);
    table.LoadColumn(columns[1], level_stdv, 0.0F);
    table.LoadColumn(columns[2], sd_mean, 0.0F);
    table.LoadColumn(columns[3], sd_weight, 0.0F);
    for (std::size_t i = 0; i < sd_weight.size(); ++i) {
        const float sd = sd_mean[i];
        // sd_weight holds sd_stdv up to here and is overwritten in place: sd_mean 2 and sd_stdv 1
        // give 8.
        sd_weight[i] = sd * sd * sd / (sd_weight[i] * sd_weight[i]);
    }
    // Row counts 4^3 to 4^7 map to k; any other count throws after the vectors are filled.
    switch (level_mean.size()) {
        case 64: return 3;
        case 256: return 4;
        case 1024: return 5;
        case 4096: return 6;
        case 16384: return 7;
        default: throw std::runtime_error("Invalid model length.");
    }
}

}  // namespace common
