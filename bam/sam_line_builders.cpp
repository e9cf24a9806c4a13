// Unmapped SAM record and move-table tag.
#include <string>

#include "bam/bam_utils.h"
#include "common/never_destroyed.h"

namespace vorn::bam::util {

namespace {

// Returns either the column itself or one shared "*", so when `column` is nonempty the result must
// not outlive it.
const std::string& or_star(const std::string& column) {
    static const common::NeverDestroyed<std::string> star("*");
    return column.empty() ? star.get() : column;
}

}  // namespace

bool make_unmapped_sam_line(std::string& out, const std::string& read_name,
                            const std::string& sequence, const std::string& qstring,
                            std::string& error) {
    // Checked before the name, so a size mismatch is reported even when the name is also empty.
    if (sequence.size() != qstring.size()) {
        error = "sequence and qscore do not match size!";
        return false;
    }
    if (read_name.empty()) {
        error = "Empty read_name string provided!";
        return false;
    }
    // Flag 4, with "*" or 0 in every alignment column. Because the sizes are equal, SEQ and QUAL
    // are either both "*" or both given.
    out = read_name + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + or_star(sequence) + '\t' + or_star(qstring);
    return true;
}

bool generate_move_table_string(std::string& out, const data_wrappers::VecView<unsigned char>& moves,
                                int8_t stride, std::string& error) {
    if (moves.size == 0) {
        error = "Zero length move table provided to generate_move_table_string";
        return false;
    }
    // The tag is an array of signed bytes: larger moves are split into values of 127.
    constexpr unsigned kLargestMove = 127;
    std::string text = "mv:B:c," + std::to_string(static_cast<int>(stride));
    const std::string largest = ',' + std::to_string(kLargestMove);
    for (size_t i = 0; i < moves.size; ++i) {
        unsigned value = moves[i];
        // Every move ends in a piece below 127, so a 127 always means more follows: 200 is written
        // 127,73, 127 is written 127,0 and 255 is written 127,127,1.
        while (value > kLargestMove - 1) {
            text += largest;
            value -= kLargestMove;
        }
        text += ',' + std::to_string(value);
    }
    // `out` changes only on success.
    out = std::move(text);
    return true;
}

}  // namespace vorn::bam::util
