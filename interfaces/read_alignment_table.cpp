// The alignment-results table of a called read and its summary in the read's metadata.
#include <cstring>
#include <stdexcept>

#include "interfaces/read_alignment_helper.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataTable;
using vorn::data_wrappers::DataView;
using vorn::data_wrappers::Metadata;

// type_size is the byte width of one value in the field; for the Genome column it is the number of
// characters.
struct Column {
    const char* name;
    DataSetType type;
    size_t type_size;
};

// The row layout shared with the Python module's record type; offsets follow from the order.
const Column kColumns[] = {
    {"Genome", DataSetType::CHAR_ARRAY, ReadAlignmentHelper::MAX_GENOME_NAME_LENGTH},
    {"Direction", DataSetType::INT8, 1},
    {"GenomeStart", DataSetType::INT32, 4},
    {"GenomeEnd", DataSetType::INT32, 4},
    {"StrandStart", DataSetType::INT32, 4},
    {"StrandEnd", DataSetType::INT32, 4},
    {"NumEvents", DataSetType::INT32, 4},
    {"NumInsertions", DataSetType::INT32, 4},
    {"NumDeletions", DataSetType::INT32, 4},
    {"NumAligned", DataSetType::INT32, 4},
    {"NumCorrect", DataSetType::INT32, 4},
    {"Coverage", DataSetType::FLOAT32, 4},
    {"Identity", DataSetType::FLOAT32, 4},
    {"Accuracy", DataSetType::FLOAT32, 4},
    {"StrandScore", DataSetType::INT32, 4},
    {"BedHits", DataSetType::INT32, 4},
    {"MappingQuality", DataSetType::INT32, 4},
    {"IsSecondary", DataSetType::UINT8, 1},
    {"IsSupplementary", DataSetType::UINT8, 1},
};

// A dataset that is missing and one that is not a table throw the same error. Callers such as
// copy_alignment_results_to_metadata rely on this to fail before writing anything.
const DataView& align_results_view(const ReadHolder& read) {
    const auto found = read.datasets.find(dataset::align_results);
    // A dataset of another kind has no rows to copy: it counts as no table at all.
    if (found == read.datasets.end() || found->second.get_type() != DataSetType::TABLE) {
        throw std::runtime_error("Could not find align results in read holder");
    }
    return found->second;
}

}  // namespace

// Fields are added in kColumns order, and that order fixes each field's offset within a row.
DataTable ReadAlignmentHelper::create_alignment_table(size_t rows) {
    DataTable table;
    for (const Column& column : kColumns) {
        table.add_field(column.name, column.type, column.type_size);
    }
    table.allocate_rows(rows);
    return table;
}

// The field list is taken from the stored view rather than from kColumns, so a table with another
// layout is copied as it is. The copy is a flat byte copy of num_rows times row_size bytes, so the
// view's data must use the same row layout.
DataTable ReadAlignmentHelper::create_alignment_table_from_read_holder(const ReadHolder& read) {
    const DataView& view = align_results_view(read);
    DataTable table;
    for (const auto& field : view.get_fields()) {
        table.add_field(field.name, field.type, field.type_size);
    }
    table.allocate_rows(view.get_size());
    // A table with zero rows skips the copy, so the view's data pointer is never read.
    if (table.get_num_rows() != 0) {
        std::memcpy(table.get_buffer(), view.get_data_ptr(),
                    table.get_num_rows() * table.get_row_size());
    }
    return table;
}

void ReadAlignmentHelper::copy_alignment_results_to_metadata(ReadHolder& read) {
    const DataTable table = create_alignment_table_from_read_holder(read);
    // This check runs before any metadata is written, so an empty table leaves the read unchanged.
    if (table.get_num_rows() == 0) {
        throw std::runtime_error("Align results table in read holder has no rows");
    }
    Metadata& metadata = read.metadata;
    // Both helpers read row 0, the first alignment, which is the only row summarised in the
    // figures below.
    const auto int_of = [&table](const std::string& name) { return table.view_field<int>(name)[0]; };
    const auto float_of = [&table](const std::string& name) {
        return table.view_field<float>(name)[0];
    };

    // The name ends at its NUL, and never runs past its column.
    const vorn::data_wrappers::Field& genome = table.get_field("Genome");
    // Points at the Genome field of row 0. strnlen is bounded by the field width, so a name
    // without a NUL stops after type_size characters.
    const char* name = table.get_buffer() + genome.offset;
    metadata.emplace<std::string>("alignment_genome", std::string(name, strnlen(name, genome.type_size)));
    // Direction is stored as one signed byte and turned into a one-character string.
    const char direction = static_cast<char>(table.view_field<signed char>("Direction")[0]);
    metadata.emplace<std::string>("alignment_direction", std::string(1, direction));
    metadata.insert<int>("alignment_genome_start", int_of("GenomeStart"));
    metadata.insert<int>("alignment_genome_end", int_of("GenomeEnd"));
    metadata.insert<int>("alignment_strand_start", int_of("StrandStart"));
    metadata.insert<int>("alignment_strand_end", int_of("StrandEnd"));
    metadata.insert<int>("alignment_num_events", int_of("NumEvents"));
    metadata.insert<int>("alignment_num_insertions", int_of("NumInsertions"));
    metadata.insert<int>("alignment_num_deletions", int_of("NumDeletions"));
    metadata.insert<int>("alignment_num_aligned", int_of("NumAligned"));
    metadata.insert<int>("alignment_num_correct", int_of("NumCorrect"));
    metadata.insert<float>("alignment_coverage", float_of("Coverage"));
    metadata.insert<float>("alignment_identity", float_of("Identity"));
    metadata.insert<float>("alignment_accuracy", float_of("Accuracy"));
    metadata.insert<int>("alignment_score", int_of("StrandScore"));
    metadata.insert<int>("alignment_mapping_quality", int_of("MappingQuality"));
    metadata.insert<int>("alignment_bed_hits", int_of("BedHits"));

    // The three counts below cover every row, not just row 0.
    const auto genome_start = table.view_field<int>("GenomeStart");
    const auto secondary = table.view_field<unsigned char>("IsSecondary");
    const auto supplementary = table.view_field<unsigned char>("IsSupplementary");
    int32_t alignments = 0;
    int32_t secondary_rows = 0;
    int32_t supplementary_rows = 0;
    for (size_t row = 0; row < table.get_num_rows(); ++row) {
        // Only rows whose GenomeStart is non-zero count as alignments. For GenomeStart {100, 0, 5}
        // and IsSecondary {0, 0, 1}, the counts are 2 alignments and 1 secondary row.
        alignments += genome_start[row] != 0 ? 1 : 0;
        secondary_rows += secondary[row] != 0 ? 1 : 0;
        supplementary_rows += supplementary[row] != 0 ? 1 : 0;
    }
    metadata.insert<int>("alignment_num_alignments", alignments);
    metadata.insert<int>("alignment_num_secondary_alignments", secondary_rows);
    metadata.insert<int>("alignment_num_supplementary_alignments", supplementary_rows);
}

// Only the presence of the key is tested; a dataset that is not a table still returns true.
bool ReadAlignmentHelper::read_holder_contains_alignment_data(const ReadHolder& read) {
    return read.datasets.count(dataset::align_results) != 0;
}

}  // namespace interfaces
