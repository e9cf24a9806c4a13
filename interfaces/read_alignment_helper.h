#pragma once
// Alignment output of a called read: the table of alignment results (one 320-byte row per
// alignment the server reported, the layout shared with the Python module), its summary in
// the read's metadata, and the SAM records with BED lines into which a called read is rendered.
//
// Stateless; every operation works on the caller's read, which one thread uses at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_wrappers/data_table.h"
#include "interfaces/read_holder.h"

namespace interfaces {

class ReadAlignmentHelper {
public:
    /// One SAM record (TAB-separated columns, no line terminator) and the BED lines of that
    /// alignment (each without terminator; none for an unmapped record).
    struct AlignmentSamLine {
        std::string sam_line;
        std::vector<std::string> bed_lines;
    };

    /// Size of one alignment-results row in bytes.
    static constexpr size_t ALIGNMENT_ROW_SIZE = 320;
    /// Longest reference name the Genome column holds (one more byte holds its NUL).
    static constexpr size_t MAX_GENOME_NAME_LENGTH = 253;

    /// A table of `rows` zero-filled alignment rows with the 19 alignment columns.
    static vorn::data_wrappers::DataTable create_alignment_table(size_t rows);

    /// A copy of the read's `align_results` table (fields re-added, rows copied). Throws
    /// std::runtime_error when the read has none or its field list breaks the table rules.
    static vorn::data_wrappers::DataTable create_alignment_table_from_read_holder(
        const ReadHolder& read);

    /// Writes the figures of the first alignment and the numbers of alignments, secondary and
    /// supplementary rows into the read's metadata. Throws std::runtime_error, writing no key,
    /// when the read has no `align_results` table or the table has no rows.
    static void copy_alignment_results_to_metadata(ReadHolder& read);

    /// True when the read has an `align_results` dataset, whatever it holds.
    static bool read_holder_contains_alignment_data(const ReadHolder& read);

    /// The read as SAM records: the server's alignments with their BED lines, or one unmapped
    /// record; the first record carries the base-modification tags (probabilities at or above
    /// `threshold`), the move-table tag when `emit_moves` is set, and the read tags.
    /// Throws std::runtime_error when the read lacks what a record needs or a record would not
    /// be well-formed SAM, and std::out_of_range ("Key '<key>' not found.") for a missing or
    /// mistyped metadata value the records need. The read is not changed.
    static std::vector<AlignmentSamLine> extract_sam_and_bed_lines_from_read_holder(
        const ReadHolder& read, uint8_t threshold, bool emit_moves);

    /// The server's alignment records with their BED lines and no tags; empty when the read
    /// has no `align_results` dataset.
    static std::vector<AlignmentSamLine> extract_alignment_sam_and_bed_lines_from_read_holder(
        const ReadHolder& read);

    /// Appends the BED text of one alignment to the joined BED text of a read, with a newline
    /// between texts; an empty text adds nothing, so each alignment's lines stay its own.
    static void append_bed_text(std::string& joined, const std::string& text);
};

}  // namespace interfaces
