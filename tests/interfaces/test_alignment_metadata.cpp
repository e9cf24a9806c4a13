/*
 * Tests copy_alignment_results_to_metadata. Each test builds an align_results table through
 * sam_test, runs the copy and reads the alignment_* keys back with value_of. The per-alignment
 * figures come from the first row only, while the three counts are taken over every row. The tests
 * also check the edge cases: a genome name filling its column, a NUL direction, a repeated call,
 * and a missing or empty table, which throws and leaves the metadata as it was.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "interfaces/read_alignment_helper.h"
#include "sam_test_reads.h"

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using sam_test::AlignmentRow;

namespace {

// extract hands back a pointer into the metadata. When the key is missing or has another type, the
// test fails naming the key and a default T is returned, so the remaining expectations still run.
template <typename T>
T value_of(const ReadHolder& read, const std::string& key) {
    T* value = nullptr;
    EXPECT_TRUE(read.metadata.extract<T>(key, value)) << key;
    return value != nullptr ? *value : T{};
}

// Every column gets its own non-zero value, so a figure copied from the wrong column shows up as a
// mismatch.
AlignmentRow primary_row() {
    AlignmentRow row;
    row.genome = "chrX";
    row.direction = '-';
    row.genome_start = 1000;
    row.genome_end = 1500;
    row.strand_start = 3;
    row.strand_end = 498;
    row.num_events = 900;
    row.num_insertions = 4;
    row.num_deletions = 5;
    row.num_aligned = 490;
    row.num_correct = 480;
    row.coverage = 0.99f;
    row.identity = 0.97f;
    row.accuracy = 0.95f;
    row.score = 812;
    row.bed_hits = 2;
    row.mapping_quality = 60;
    return row;
}

}  // namespace

// The second row's differing genome, start and score show that only row 0 supplies the figures.
// That row's start of 5 still counts it as an alignment, giving 2.
TEST(AlignmentMetadata, FirstRowFiguresAreCopied) {
    ReadHolder read;
    AlignmentRow second;
    second.genome = "chrY";
    second.genome_start = 5;
    second.score = 1;
    sam_test::set_alignments(read, {primary_row(), second});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);

    EXPECT_EQ(value_of<std::string>(read, "alignment_genome"), "chrX");
    EXPECT_EQ(value_of<std::string>(read, "alignment_direction"), "-");
    EXPECT_EQ(value_of<int>(read, "alignment_genome_start"), 1000);
    EXPECT_EQ(value_of<int>(read, "alignment_genome_end"), 1500);
    EXPECT_EQ(value_of<int>(read, "alignment_strand_start"), 3);
    EXPECT_EQ(value_of<int>(read, "alignment_strand_end"), 498);
    EXPECT_EQ(value_of<int>(read, "alignment_num_events"), 900);
    EXPECT_EQ(value_of<int>(read, "alignment_num_insertions"), 4);
    EXPECT_EQ(value_of<int>(read, "alignment_num_deletions"), 5);
    EXPECT_EQ(value_of<int>(read, "alignment_num_aligned"), 490);
    EXPECT_EQ(value_of<int>(read, "alignment_num_correct"), 480);
    EXPECT_EQ(value_of<float>(read, "alignment_coverage"), 0.99f);
    EXPECT_EQ(value_of<float>(read, "alignment_identity"), 0.97f);
    EXPECT_EQ(value_of<float>(read, "alignment_accuracy"), 0.95f);
    EXPECT_EQ(value_of<int>(read, "alignment_score"), 812);
    EXPECT_EQ(value_of<int>(read, "alignment_mapping_quality"), 60);
    EXPECT_EQ(value_of<int>(read, "alignment_bed_hits"), 2);
    EXPECT_EQ(value_of<int>(read, "alignment_num_alignments"), 2);
    EXPECT_EQ(value_of<int>(read, "alignment_num_secondary_alignments"), 0);
    EXPECT_EQ(value_of<int>(read, "alignment_num_supplementary_alignments"), 0);
    // 20 keys are 17 per-row figures plus the three counts; nothing else is added.
    EXPECT_EQ(read.metadata.size(), 20u);
}

// The three per-row vectors must have the same length, one entry per table row.
struct CountCase {
    const char* name;
    std::vector<int32_t> genome_starts;
    std::vector<uint8_t> secondary;
    std::vector<uint8_t> supplementary;
    int alignments;
    int secondary_rows;
    int supplementary_rows;
};

// Makes gtest print the case name instead of the struct's bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class AlignmentCounts : public ::testing::TestWithParam<CountCase> {};

// The expected counts follow these rules: a row with genome_start 0 is not an alignment, and a
// negative start is. Any non-zero secondary or supplementary byte counts, for example 255 and 2.
TEST_P(AlignmentCounts, CountOverEveryRow) {
    const CountCase& c = GetParam();
    std::vector<AlignmentRow> rows(c.genome_starts.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].genome = "chr1";
        rows[i].genome_start = c.genome_starts[i];
        rows[i].secondary = c.secondary[i];
        rows[i].supplementary = c.supplementary[i];
    }
    ReadHolder read;
    sam_test::set_alignments(read, rows);
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    EXPECT_EQ(value_of<int>(read, "alignment_num_alignments"), c.alignments);
    EXPECT_EQ(value_of<int>(read, "alignment_num_secondary_alignments"), c.secondary_rows);
    EXPECT_EQ(value_of<int>(read, "alignment_num_supplementary_alignments"), c.supplementary_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, AlignmentCounts,
    ::testing::Values(
        CountCase{"StartZeroIsNoAlignment", {100, 0, 7}, {0, 0, 0}, {0, 0, 0}, 2, 0, 0},
        CountCase{"SecondaryAndSupplementary", {1, 2, 3, 4}, {0, 1, 1, 0}, {0, 0, 0, 2}, 4, 2, 1},
        CountCase{"SingleUnstartedRow", {0}, {0}, {0}, 0, 0, 0},
        CountCase{"NegativeStartCounts", {-5}, {255}, {0}, 1, 1, 0}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(AlignmentMetadata, GenomeStopsAtItsNul) {
    ReadHolder read;
    AlignmentRow row;
    row.genome = "chr9";
    sam_test::set_alignments(read, {row});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    // The name is read up to its first NUL: "chr9" followed by the column's zero bytes gives 4
    // characters.
    EXPECT_EQ(value_of<std::string>(read, "alignment_genome").size(), 4u);
}

TEST(AlignmentMetadata, GenomeFillingItsColumnStaysInside) {
    // 254 non-NUL bytes: the name is cut at the column's 253 characters, never read beyond.
    ReadHolder read;
    AlignmentRow row;
    row.genome = std::string(254, 'g');
    // Direction sits right after the 254 genome bytes, so a read past the column would pick up
    // 'D'.
    row.direction = 'D';
    sam_test::set_alignments(read, {row});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    EXPECT_EQ(value_of<std::string>(read, "alignment_genome"), std::string(253, 'g'));
}

TEST(AlignmentMetadata, NulDirectionIsOneCharacter) {
    ReadHolder read;
    AlignmentRow row;
    row.direction = '\0';
    sam_test::set_alignments(read, {row});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    // Direction is copied as one byte, not read as a C string, so a NUL byte gives a one-character
    // string rather than an empty one.
    EXPECT_EQ(value_of<std::string>(read, "alignment_direction"), std::string(1, '\0'));
}

TEST(AlignmentMetadata, SecondCallReplacesEveryKey) {
    ReadHolder read;
    // A string already stored under alignment_score must be replaced by the integer figure. The
    // equality after a second call shows that no key is duplicated or left behind.
    read.metadata.insert("alignment_score", std::string("from before"));
    sam_test::set_alignments(read, {primary_row()});
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    const vorn::data_wrappers::Metadata first = read.metadata;
    ReadAlignmentHelper::copy_alignment_results_to_metadata(read);
    EXPECT_TRUE(read.metadata == first);
    EXPECT_EQ(value_of<int>(read, "alignment_score"), 812);
}

TEST(AlignmentMetadata, WithoutAlignResultsNothingIsWritten) {
    ReadHolder read;
    read.metadata.insert("read_id", std::string("r"));
    EXPECT_THROW(ReadAlignmentHelper::copy_alignment_results_to_metadata(read), std::runtime_error);
    // The missing table is detected before anything is written, so the existing read_id entry is
    // the only key left.
    EXPECT_EQ(read.metadata.size(), 1u);
}

TEST(AlignmentMetadata, TableWithoutRowsWritesNothing) {
    ReadHolder read;
    sam_test::set_alignments(read, {});
    EXPECT_THROW(ReadAlignmentHelper::copy_alignment_results_to_metadata(read), std::runtime_error);
    // A table with zero rows also throws, because there is no first row to copy.
    EXPECT_TRUE(read.metadata.empty());
}
