/*
 * Helpers that build ReadHolder fixtures for the tests. basic_read gives a read its ids plus
 * sequence and qstring text datasets. set_text and set_bytes put a DataView over a string or a
 * byte vector under a dataset id. alignment_table fills a table from create_alignment_table row by
 * row, writing each AlignmentRow field into the column of that name, and set_alignments stores the
 * result under align_results. Each setter erases the dataset before emplacing, so calling it again
 * replaces the earlier view instead of keeping it.
 */
#pragma once
// Builders of called reads for the alignment and SAM tests: string and byte datasets and an
// alignment-results table filled row by row, as the engine fills it.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/read_alignment_helper.h"
#include "interfaces/read_holder.h"

namespace sam_test {

// One alignment in plain C++ types. The defaults are zero and '+', so a test sets only the columns
// it checks and every other column stays zero.
struct AlignmentRow {
    std::string genome;
    char direction = '+';
    int32_t genome_start = 0;
    int32_t genome_end = 0;
    int32_t strand_start = 0;
    int32_t strand_end = 0;
    int32_t num_events = 0;
    int32_t num_insertions = 0;
    int32_t num_deletions = 0;
    int32_t num_aligned = 0;
    int32_t num_correct = 0;
    float coverage = 0.0f;
    float identity = 0.0f;
    float accuracy = 0.0f;
    int32_t score = 0;
    int32_t bed_hits = 0;
    int32_t mapping_quality = 0;
    uint8_t secondary = 0;
    uint8_t supplementary = 0;
};

// The text is taken by value and handed to the DataView, so the caller's string is not touched.
inline void set_text(interfaces::ReadHolder& read, dataset id, std::string text) {
    read.datasets.erase(id);
    read.datasets.emplace(id, vorn::data_wrappers::DataView(text, true));
}

inline void set_bytes(interfaces::ReadHolder& read, dataset id, std::vector<uint8_t> bytes) {
    read.datasets.erase(id);
    read.datasets.emplace(id, vorn::data_wrappers::DataView(bytes, true));
}

inline vorn::data_wrappers::DataTable alignment_table(const std::vector<AlignmentRow>& rows) {
    vorn::data_wrappers::DataTable table =
        interfaces::ReadAlignmentHelper::create_alignment_table(rows.size());
    const auto set_int = [&table](const char* name, size_t row, int32_t value) {
        table.view_field<int>(name)[row] = value;
    };
    const auto set_float = [&table](const char* name, size_t row, float value) {
        table.view_field<float>(name)[row] = value;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const AlignmentRow& r = rows[i];
        // The Genome column is addressed by hand as row start plus field offset; for example, row
        // 1 begins at byte 320 of the buffer. Only genome.size() bytes are copied and no
        // terminator is written, so the name ends where the table's zeroed bytes begin. A name
        // should be at most 254 bytes so that it stays before Direction.
        char* genome = table.get_buffer() + i * table.get_row_size() + table.get_field("Genome").offset;
        std::memcpy(genome, r.genome.data(), r.genome.size());
        // Direction is an INT8 column, so the character is stored as one signed byte.
        table.view_field<signed char>("Direction")[i] = static_cast<signed char>(r.direction);
        set_int("GenomeStart", i, r.genome_start);
        set_int("GenomeEnd", i, r.genome_end);
        set_int("StrandStart", i, r.strand_start);
        set_int("StrandEnd", i, r.strand_end);
        set_int("NumEvents", i, r.num_events);
        set_int("NumInsertions", i, r.num_insertions);
        set_int("NumDeletions", i, r.num_deletions);
        set_int("NumAligned", i, r.num_aligned);
        set_int("NumCorrect", i, r.num_correct);
        set_float("Coverage", i, r.coverage);
        set_float("Identity", i, r.identity);
        set_float("Accuracy", i, r.accuracy);
        set_int("StrandScore", i, r.score);
        set_int("BedHits", i, r.bed_hits);
        set_int("MappingQuality", i, r.mapping_quality);
        // Any non-zero byte is stored as given, for example 2 or 255, so the count tests can check
        // how non-one flags are counted.
        table.view_field<unsigned char>("IsSecondary")[i] = r.secondary;
        table.view_field<unsigned char>("IsSupplementary")[i] = r.supplementary;
    }
    return table;
}

inline void set_alignments(interfaces::ReadHolder& read, const std::vector<AlignmentRow>& rows) {
    vorn::data_wrappers::DataTable table = alignment_table(rows);
    read.datasets.erase(dataset::align_results);
    read.datasets.emplace(dataset::align_results, vorn::data_wrappers::DataView(table));
}

// An unmapped read with the minimum a SAM record needs.
inline interfaces::ReadHolder basic_read(const std::string& id, const std::string& sequence,
                                         const std::string& qstring) {
    interfaces::ReadHolder read;
    read.metadata.insert("read_id", id);
    read.metadata.insert("strand_id", id);
    set_text(read, dataset::sequence, sequence);
    set_text(read, dataset::qstring, qstring);
    return read;
}

}  // namespace sam_test
