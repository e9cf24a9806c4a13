/*
 * Decodes the alignment results received for one read into an alignment table with one row per
 * result, plus SAM records and BED lines gathered as text. decode_alignments creates the table
 * with the row count and takes the column views once in AlignmentColumns. fill_row then copies
 * each result's fields into its row while the texts are gathered alongside. Only after every row
 * passes the genome-name check is `read` touched: the texts go into metadata when nonempty, the
 * table goes into datasets under align_results, and then ReadAlignmentHelper copies the results
 * into metadata. A failing name therefore leaves `read` as it was.
 */
#include "basecall_client/alignment_result_decoding.h"

#include <cstdint>
#include <cstring>

#include "basecall_client/received_fields.h"
#include "data_wrappers/data_table.h"
#include "data_wrappers/data_view.h"
#include "interfaces/read_alignment_helper.h"

namespace basecall_service {

namespace {

using interfaces::ReadAlignmentHelper;
using vorn::data_wrappers::DataTable;
using vorn::data_wrappers::VecView;

// Strided views of the table's columns, taken once for all rows.
struct AlignmentColumns {
    // The views point into `table`, which must outlive this object. In decode_alignments,
    // `columns` is declared after `table` and so is destroyed first.
    explicit AlignmentColumns(const DataTable& table)
        : genome(table.get_field("Genome")),
          direction(table.view_field<signed char>("Direction")),
          genome_start(table.view_field<int>("GenomeStart")),
          genome_end(table.view_field<int>("GenomeEnd")),
          strand_start(table.view_field<int>("StrandStart")),
          strand_end(table.view_field<int>("StrandEnd")),
          num_events(table.view_field<int>("NumEvents")),
          num_insertions(table.view_field<int>("NumInsertions")),
          num_deletions(table.view_field<int>("NumDeletions")),
          num_aligned(table.view_field<int>("NumAligned")),
          num_correct(table.view_field<int>("NumCorrect")),
          coverage(table.view_field<float>("Coverage")),
          identity(table.view_field<float>("Identity")),
          accuracy(table.view_field<float>("Accuracy")),
          strand_score(table.view_field<int>("StrandScore")),
          bed_hits(table.view_field<int>("BedHits")),
          mapping_quality(table.view_field<int>("MappingQuality")),
          is_secondary(table.view_field<unsigned char>("IsSecondary")),
          is_supplementary(table.view_field<unsigned char>("IsSupplementary")) {}

    // Only its offset within a row is used, because the name is copied in by hand rather than
    // through a typed view.
    const vorn::data_wrappers::Field& genome;
    VecView<signed char> direction;
    VecView<int> genome_start, genome_end, strand_start, strand_end;
    VecView<int> num_events, num_insertions, num_deletions, num_aligned, num_correct;
    VecView<float> coverage, identity, accuracy;
    VecView<int> strand_score, bed_hits, mapping_quality;
    VecView<unsigned char> is_secondary, is_supplementary;
};

// Writes row `row` of every column. With a 200-byte row and the name at offset 16, row 3's name
// starts at byte 616.
void fill_row(DataTable& table, const AlignmentColumns& columns, std::size_t row, const tavik_ipc::AlignmentResults& a,
              const std::string& genome) {
    // The name was checked to fit; the zero-filled row already holds its terminating zero.
    std::memcpy(table.get_buffer() + row * table.get_row_size() + columns.genome.offset, genome.data(), genome.size());
    columns.direction[row] = a.direction();
    columns.genome_start[row] = a.genome_start();
    columns.genome_end[row] = a.genome_end();
    columns.strand_start[row] = a.strand_start();
    columns.strand_end[row] = a.strand_end();
    columns.num_events[row] = a.num_events();
    columns.num_insertions[row] = a.num_insertions();
    columns.num_deletions[row] = a.num_deletions();
    columns.num_aligned[row] = a.num_aligned();
    columns.num_correct[row] = a.num_correct();
    columns.coverage[row] = a.coverage();
    columns.identity[row] = a.identity();
    columns.accuracy[row] = a.accuracy();
    columns.strand_score[row] = a.strand_score();
    columns.bed_hits[row] = a.bed_hits();
    columns.mapping_quality[row] = a.mapping_quality();
    // Flags are stored as bytes holding 0 or 1.
    columns.is_secondary[row] = a.is_secondary() ? 1 : 0;
    columns.is_supplementary[row] = a.is_supplementary() ? 1 : 0;
}

}  // namespace

bool decode_alignments(const AlignmentVector& alignments, interfaces::ReadHolder& read, std::string& problem) {
    const std::size_t rows = alignments.size();
    // With no results, `read` gets neither a table nor any text.
    if (rows == 0) {
        return true;
    }
    DataTable table = ReadAlignmentHelper::create_alignment_table(rows);
    const AlignmentColumns columns(table);
    std::string sam_text;
    std::string bed_text;
    for (std::size_t row = 0; row < rows; ++row) {
        const auto& alignment = table_or_empty(alignments.Get(static_cast<flatbuffers::uoffset_t>(row)));
        const std::string genome = text_of(alignment.genome());
        // fill_row's copy relies on this check. It returns before `read` is changed, so earlier
        // rows exist only in the local table.
        if (genome.size() > MAX_ALIGNMENT_GENOME_NAME) {
            problem = "Alignment genome name " + genome + " exceeds maximum allowed size of " +
                      std::to_string(ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH);
            return false;
        }
        fill_row(table, columns, row, alignment, genome);
        // Every row after the first adds a newline even when its record is empty, so line n stays
        // row n's record.
        if (row > 0) {
            sam_text += '\n';
        }
        append_text_of(alignment.sam_record(), sam_text);
        // No separator for an empty text: the BED lines are later handed out by each row's
        // hit count, so an empty line at the front would go to the wrong alignment.
        ReadAlignmentHelper::append_bed_text(bed_text, text_of(alignment.bed_lines()));
    }
    // Keys are added only for nonempty text, so a single result with an empty record adds no SAM
    // key.
    if (!sam_text.empty()) {
        read.metadata.emplace<std::string>("alignment_sam_record", std::move(sam_text));
    }
    if (!bed_text.empty()) {
        read.metadata.emplace<std::string>("alignment_bed_lines", std::move(bed_text));
    }
    read.datasets.try_emplace(dataset::align_results, table);
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    return true;
}

}  // namespace basecall_service
