/*
 * Pins the alignment table's layout to AlignResultsMirror, a plain struct whose offsets are fixed
 * by static_asserts. Then each of the 19 columns is compared by position with kColumns, covering
 * name, type, type size and offset. Further tests check that new tables are zero-filled 320-byte
 * rows and that rows written by sam_test read back through the mirror. They also check that
 * create_alignment_table_from_read_holder makes an independent copy and throws unless
 * align_results holds a table.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/read_alignment_helper.h"
#include "sam_test_reads.h"

using interfaces::ReadAlignmentHelper;
using interfaces::ReadHolder;
using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataTable;
using vorn::data_wrappers::DataView;

namespace {

// The record the Python module reads each row as; its layout must be the table's row.
struct AlignResultsMirror {
    // The record reserves 254 bytes for the name, though the Genome column declares 253
    // characters; Direction starts right after, at byte 254.
    char genome[254];
    // Two bytes, while the Direction column is a one-byte INT8; the second byte stays zero.
    char direction[2];
    int32_t genome_start;
    int32_t genome_end;
    int32_t strand_start;
    int32_t strand_end;
    int32_t num_events;
    int32_t num_insertions;
    int32_t num_deletions;
    int32_t num_aligned;
    int32_t num_correct;
    float coverage;
    float identity;
    float accuracy;
    int32_t score;
    int32_t bed_hits;
    int32_t mapping_quality;
    // Fields end at byte 318, and alignment to the int32 members pads the struct to 320.
    uint8_t secondary_alignment;
    uint8_t supplementary_alignment;
};

// These assertions make any padding difference show up as a build failure. For example,
// genome_start lands at 254 + 2 = 256 with no gap.
static_assert(sizeof(AlignResultsMirror) == 320);
static_assert(offsetof(AlignResultsMirror, genome) == 0);
static_assert(offsetof(AlignResultsMirror, direction) == 254);
static_assert(offsetof(AlignResultsMirror, genome_start) == 256);
static_assert(offsetof(AlignResultsMirror, genome_end) == 260);
static_assert(offsetof(AlignResultsMirror, strand_start) == 264);
static_assert(offsetof(AlignResultsMirror, strand_end) == 268);
static_assert(offsetof(AlignResultsMirror, num_events) == 272);
static_assert(offsetof(AlignResultsMirror, num_insertions) == 276);
static_assert(offsetof(AlignResultsMirror, num_deletions) == 280);
static_assert(offsetof(AlignResultsMirror, num_aligned) == 284);
static_assert(offsetof(AlignResultsMirror, num_correct) == 288);
static_assert(offsetof(AlignResultsMirror, coverage) == 292);
static_assert(offsetof(AlignResultsMirror, identity) == 296);
static_assert(offsetof(AlignResultsMirror, accuracy) == 300);
static_assert(offsetof(AlignResultsMirror, score) == 304);
static_assert(offsetof(AlignResultsMirror, bed_hits) == 308);
static_assert(offsetof(AlignResultsMirror, mapping_quality) == 312);
static_assert(offsetof(AlignResultsMirror, secondary_alignment) == 316);
static_assert(offsetof(AlignResultsMirror, supplementary_alignment) == 317);

// The expected description of one table column.
struct ColumnCase {
    const char* name;
    DataSetType type;
    size_t type_size;
    size_t offset;
};

// Offsets come from the mirror itself, so the mirror and kColumns cannot disagree about where a
// member lies.
#define MIRROR_COLUMN(name, type, size, member) \
    ColumnCase { name, DataSetType::type, size, offsetof(AlignResultsMirror, member) }

// The order must be the table's field order, because each test looks up get_fields() by position.
const ColumnCase kColumns[] = {
    MIRROR_COLUMN("Genome", CHAR_ARRAY, 253, genome),
    MIRROR_COLUMN("Direction", INT8, 1, direction),
    MIRROR_COLUMN("GenomeStart", INT32, 4, genome_start),
    MIRROR_COLUMN("GenomeEnd", INT32, 4, genome_end),
    MIRROR_COLUMN("StrandStart", INT32, 4, strand_start),
    MIRROR_COLUMN("StrandEnd", INT32, 4, strand_end),
    MIRROR_COLUMN("NumEvents", INT32, 4, num_events),
    MIRROR_COLUMN("NumInsertions", INT32, 4, num_insertions),
    MIRROR_COLUMN("NumDeletions", INT32, 4, num_deletions),
    MIRROR_COLUMN("NumAligned", INT32, 4, num_aligned),
    MIRROR_COLUMN("NumCorrect", INT32, 4, num_correct),
    MIRROR_COLUMN("Coverage", FLOAT32, 4, coverage),
    MIRROR_COLUMN("Identity", FLOAT32, 4, identity),
    MIRROR_COLUMN("Accuracy", FLOAT32, 4, accuracy),
    MIRROR_COLUMN("StrandScore", INT32, 4, score),
    MIRROR_COLUMN("BedHits", INT32, 4, bed_hits),
    MIRROR_COLUMN("MappingQuality", INT32, 4, mapping_quality),
    MIRROR_COLUMN("IsSecondary", UINT8, 1, secondary_alignment),
    MIRROR_COLUMN("IsSupplementary", UINT8, 1, supplementary_alignment),
};

#undef MIRROR_COLUMN

// The parameter is an index into kColumns.
class AlignmentColumns : public ::testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(AlignmentColumns, MatchesTheMirrorRecord) {
    const size_t index = GetParam();
    const ColumnCase& expected = kColumns[index];
    const DataTable table = ReadAlignmentHelper::create_alignment_table(1);
    ASSERT_EQ(table.get_fields().size(), std::size(kColumns));
    const auto& field = table.get_fields()[index];
    EXPECT_EQ(field.name, expected.name);
    EXPECT_EQ(field.type, expected.type);
    EXPECT_EQ(field.type_size, expected.type_size);
    EXPECT_EQ(field.offset, expected.offset);
    // Comparing addresses shows that lookup by name returns this same field entry.
    EXPECT_EQ(&table.get_field(expected.name), &field);
}

// One test per column, 0 to 18, each named after its column.
INSTANTIATE_TEST_SUITE_P(EveryColumn, AlignmentColumns,
                         ::testing::Range<size_t>(0, std::size(kColumns)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kColumns[info.param].name);
                         });

// Even with no rows, the table carries the full 19-column, 320-byte layout.
TEST(AlignmentTable, EmptyTableHasTheLayoutAndNoBytes) {
    const DataTable table = ReadAlignmentHelper::create_alignment_table(0);
    EXPECT_EQ(table.get_fields().size(), 19u);
    EXPECT_EQ(table.get_row_size(), 320u);
    EXPECT_EQ(table.get_num_rows(), 0u);
}

TEST(AlignmentTable, ThreeRowsAreZeroBytes) {
    const DataTable table = ReadAlignmentHelper::create_alignment_table(3);
    EXPECT_EQ(table.get_num_rows(), 3u);
    EXPECT_EQ(table.get_row_size(), 320u);
    // 3 rows × 320 bytes = 960. The rows start zeroed, which alignment_table relies on to end the
    // genome name.
    const std::vector<char> zeros(960, 0);
    EXPECT_EQ(std::vector<char>(table.get_buffer(), table.get_buffer() + 960), zeros);
}

TEST(AlignmentTable, RowBytesAreTheMirrorRecord) {
    sam_test::AlignmentRow row;
    row.genome = "chr1";
    row.direction = '-';
    row.genome_start = 100;
    row.coverage = 0.5f;
    row.bed_hits = 2;
    row.mapping_quality = 60;
    row.supplementary = 1;
    // A default row comes first, so the second row is read from byte 320, its row offset.
    const DataTable table = sam_test::alignment_table({sam_test::AlignmentRow{}, row});
    AlignResultsMirror record;
    std::memcpy(&record, table.get_buffer() + 320, sizeof(record));
    // STREQ works because the bytes after "chr1" in the zeroed column end the string.
    EXPECT_STREQ(record.genome, "chr1");
    EXPECT_EQ(record.direction[0], '-');
    EXPECT_EQ(record.direction[1], 0);
    EXPECT_EQ(record.genome_start, 100);
    EXPECT_EQ(record.coverage, 0.5f);
    EXPECT_EQ(record.bed_hits, 2);
    EXPECT_EQ(record.mapping_quality, 60);
    EXPECT_EQ(record.secondary_alignment, 0);
    EXPECT_EQ(record.supplementary_alignment, 1);
}

TEST(AlignmentTable, CopyFromReadHolderIsADeepCopy) {
    ReadHolder read;
    sam_test::AlignmentRow row;
    row.genome = "chr2";
    row.genome_start = 7;
    sam_test::set_alignments(read, {row, row});
    DataTable copy = ReadAlignmentHelper::create_alignment_table_from_read_holder(read);
    EXPECT_EQ(copy.get_num_rows(), 2u);
    EXPECT_EQ(copy.get_row_size(), 320u);
    EXPECT_EQ(copy.get_fields().size(), 19u);
    const DataView& view = read.datasets.at(dataset::align_results);
    // The copy has its own buffer, yet its bytes equal the read's 2 × 320 = 640.
    EXPECT_NE(static_cast<const void*>(copy.get_buffer()), view.get_data_ptr());
    EXPECT_EQ(std::memcmp(copy.get_buffer(), view.get_data_ptr(), 640), 0);
    // Writing into the copy and then taking a fresh copy still gives 7, so the read's table was
    // not changed.
    copy.view_field<int>("GenomeStart")[0] = 99;
    EXPECT_EQ(ReadAlignmentHelper::create_alignment_table_from_read_holder(read)
                  .view_field<int>("GenomeStart")[0],
              7);
}

// A read without a table under align_results, because the dataset is missing or of another kind:
// nothing is copied, whatever the dataset holds.
struct NoTableCase {
    const char* name;
    // Changes the empty read before the copy is attempted.
    std::function<void(ReadHolder&)> change;
};

void PrintTo(const NoTableCase& c, std::ostream* os) { *os << c.name; }

class AlignResultsWithoutTable : public ::testing::TestWithParam<NoTableCase> {};

TEST_P(AlignResultsWithoutTable, CopyThrows) {
    ReadHolder read;
    GetParam().change(read);
    try {
        ReadAlignmentHelper::create_alignment_table_from_read_holder(read);
        FAIL() << "a read without an align_results table has no table to copy";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not find align results in read holder");
    }
    // The metadata copy throws for the same reads.
    EXPECT_THROW(ReadAlignmentHelper::copy_alignment_results_to_metadata(read), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(
    Datasets, AlignResultsWithoutTable,
    ::testing::Values(
        NoTableCase{"Missing", [](ReadHolder&) {}},
        NoTableCase{"ByteVector",
                    [](ReadHolder& r) { sam_test::set_bytes(r, dataset::align_results, {1, 2, 3}); }},
        NoTableCase{"Text", [](ReadHolder& r) { sam_test::set_text(r, dataset::align_results, "chr1"); }}),
    [](const ::testing::TestParamInfo<NoTableCase>& info) { return std::string(info.param.name); });

TEST(AlignmentTable, ContainsAlignmentDataForTableWithoutRows) {
    ReadHolder read;
    EXPECT_FALSE(ReadAlignmentHelper::read_holder_contains_alignment_data(read));
    sam_test::set_alignments(read, {});
    // A table with zero rows counts as alignment data here, although
    // copy_alignment_results_to_metadata throws for such a table.
    EXPECT_TRUE(ReadAlignmentHelper::read_holder_contains_alignment_data(read));
}
