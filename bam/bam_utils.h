#pragma once
// Builders of SAM text pieces for a called read: the unmapped record, the move-table tag and
// the base-modification tags (MM and ML).
//
// Every builder reports an expected failure by returning false with a text in `error`; the
// base-modification builder also throws for a malformed context or a sequence or alphabet it
// cannot read (see its contract). All functions may be called from any thread.

#include <cstdint>
#include <string>

#include "data_wrappers/vec_view.h"

namespace vorn::bam::util {

/// Code of a modification long name ("5mC" gives "m"); a name made only of digits is its own
/// code. On an unknown name returns false with `error` set and `code` unchanged.
bool get_modbase_channel_name(std::string& code, const std::string& long_name, std::string& error);

/// Writes into `out` the MM tag, a TAB and the ML tag of the probabilities at or above
/// `threshold` (positions in `context` are listed whatever their probability).
/// `alphabet` has one character per probability channel; a character other than A, C, G, T
/// is a modification channel of the nearest canonical channel before it. `long_names` holds
/// the modification channels' names separated by white space. `probabilities` holds
/// sequence length x alphabet length bytes, position-major.
/// Returns false with `error` set when the sizes disagree (`out` untouched) or a long name is
/// unknown (`out` holds what was written so far). Throws std::runtime_error for a context text
/// that cannot be decoded and std::out_of_range for a base other than A, C, G, T or an
/// alphabet that starts with a modification channel.
bool generate_modbase_string(std::string& out, const std::string& sequence,
                             const std::string& alphabet, const std::string& long_names,
                             const std::string& context,
                             const data_wrappers::VecView<unsigned char>& probabilities,
                             uint8_t threshold, std::string& error);

/// As above with no calling context.
bool generate_modbase_string(std::string& out, const std::string& sequence,
                             const std::string& alphabet, const std::string& long_names,
                             const data_wrappers::VecView<unsigned char>& probabilities,
                             uint8_t threshold, std::string& error);

/// The 11 mandatory columns of an unmapped record (flag 4). Fails when sequence and quality
/// differ in length or the name is empty.
bool make_unmapped_sam_line(std::string& out, const std::string& read_name,
                            const std::string& sequence, const std::string& qstring,
                            std::string& error);

/// The move-table tag "mv:B:c,<stride>,<moves...>"; a move above 126 is written as values of
/// 127 followed by the remainder, so every value fits a signed byte. Fails on an empty table.
bool generate_move_table_string(std::string& out, const data_wrappers::VecView<unsigned char>& moves,
                                int8_t stride, std::string& error);

}  // namespace vorn::bam::util
