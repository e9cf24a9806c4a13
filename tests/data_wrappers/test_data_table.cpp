// Data tables: column layout, row allocation and strided column views.
#include "data_wrappers/data_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::data_wrappers {
namespace {

// One column to add, with the layout expected right after adding it: its offset and the running
// row size. A size of 0 asks for the type's own width for fixed-width types.
struct ColumnSpec {
    const char* name;
    DataSetType type;
    std::size_t size;
    std::size_t expected_offset;
    std::size_t expected_row_size;
};

// Adds the columns in order, checking each offset and the row size as it grows. It then allocates
// rows and checks that the row size was rounded up to final_row_size and that every byte of the
// buffer is zero.
void expect_layout(const std::vector<ColumnSpec>& columns, std::size_t rows, std::size_t final_row_size) {
    DataTable table;
    for (const auto& column : columns) {
        table.add_field(column.name, column.type, column.size);
        EXPECT_EQ(table.get_field(column.name).offset, column.expected_offset) << column.name;
        EXPECT_EQ(table.get_row_size(), column.expected_row_size) << column.name;
    }
    table.allocate_rows(rows);
    EXPECT_EQ(table.get_row_size(), final_row_size);
    EXPECT_EQ(table.get_num_rows(), rows);
    const char* buffer = table.get_buffer();
    for (std::size_t i = 0; i < rows * final_row_size; ++i) {
        ASSERT_EQ(buffer[i], 0) << "byte " << i;
    }
}

// a takes bytes 0 to 3 and b takes byte 4. c moves up to 8, its own size, and ends at 16. The
// 3-character text column s takes 4 bytes and ends at 20. Allocation rounds the row to 24, a
// multiple of 8.
TEST(DataTable, MixedColumnsAlignToTheirSizes) {
    expect_layout({{"a", DataSetType::INT32, 4, 0, 4},
                   {"b", DataSetType::UINT8, 1, 4, 5},
                   {"c", DataSetType::FLOAT64, 0, 8, 16},
                   {"s", DataSetType::CHAR_ARRAY, 3, 16, 20}},
                  3, 24);
}

// A 253-character text column takes 254 bytes. The INT8 follows at 254, and the INT32 moves from
// 255 to 256. The row ends at 260 and is allocated as 264, a multiple of 8, even though no column
// is 8 bytes wide.
TEST(DataTable, TextColumnThenNumbers) {
    expect_layout({{"Genome", DataSetType::CHAR_ARRAY, 253, 0, 254},
                   {"Direction", DataSetType::INT8, 0, 254, 255},
                   {"GenomeStart", DataSetType::INT32, 0, 256, 260}},
                  2, 264);
}

// The nineteen columns of a read's alignment results: the row ends at byte 318 and is
// allocated as 320 bytes.
TEST(DataTable, AlignmentResultsRow) {
    // Genome and Direction end at 255. The nine INT32 columns start at 256 and end at 292, the
    // three FLOAT32 end at 304 and the next three INT32 at 316; the two flags then take bytes 316
    // and 317.
    std::vector<ColumnSpec> columns{{"Genome", DataSetType::CHAR_ARRAY, 253, 0, 254},
                                    {"Direction", DataSetType::INT8, 1, 254, 255}};
    const char* int_columns[] = {"GenomeStart", "GenomeEnd",     "StrandStart", "StrandEnd",
                                 "NumEvents",   "NumInsertions", "NumDeletions", "NumAligned",
                                 "NumCorrect"};
    std::size_t offset = 256;
    for (const char* name : int_columns) {
        columns.push_back({name, DataSetType::INT32, 4, offset, offset + 4});
        offset += 4;
    }
    for (const char* name : {"Coverage", "Identity", "Accuracy"}) {
        columns.push_back({name, DataSetType::FLOAT32, 4, offset, offset + 4});
        offset += 4;
    }
    for (const char* name : {"StrandScore", "BedHits", "MappingQuality"}) {
        columns.push_back({name, DataSetType::INT32, 4, offset, offset + 4});
        offset += 4;
    }
    columns.push_back({"IsSecondary", DataSetType::UINT8, 1, offset, offset + 1});
    columns.push_back({"IsSupplementary", DataSetType::UINT8, 1, offset + 1, offset + 2});
    expect_layout(columns, 3, 320);
}

// With no columns the row size stays 0, and allocating no rows does not round it up.
TEST(DataTable, EmptyTable) {
    DataTable table;
    EXPECT_EQ(table.get_row_size(), 0u);
    EXPECT_EQ(table.get_num_rows(), 0u);
    EXPECT_TRUE(table.get_fields().empty());
    table.allocate_rows(0);
    EXPECT_EQ(table.get_row_size(), 0u);
}

// A refused column type and size, with the exact message add_field must throw for them.
struct BadField {
    DataSetType type;
    std::size_t size;
    const char* message;
};
// Prints the numeric type and the size, so a failing case can be identified.
std::ostream& operator<<(std::ostream& os, const BadField& field) {
    return os << static_cast<int>(field.type) << "/" << field.size;
}

class AddFieldRefused : public ::testing::TestWithParam<BadField> {};

// After the refused add_field, the table still has its one INT32 column, its 4-byte row and no
// column named bad.
TEST_P(AddFieldRefused, ThrowsAndChangesNothing) {
    DataTable table;
    table.add_field("a", DataSetType::INT32, 0);
    try {
        table.add_field("bad", GetParam().type, GetParam().size);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    EXPECT_EQ(table.get_fields().size(), 1u);
    EXPECT_EQ(table.get_row_size(), 4u);
    EXPECT_THROW(table.get_field("bad"), std::out_of_range);
}

// Types that cannot be columns are refused first, including a value outside the enum. A text
// column needs a size. A fixed-width type accepts 0 or its exact width, so 8 for INT32 and 4 for
// FLOAT64 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFieldRefused,
    ::testing::Values(BadField{DataSetType::STRING, 4, "Invalid data type for data table field."},
                      BadField{DataSetType::TABLE, 0, "Invalid data type for data table field."},
                      BadField{DataSetType::NONE, 0, "Invalid data type for data table field."},
                      BadField{static_cast<DataSetType>(-1), 1, "Invalid data type for data table field."},
                      BadField{DataSetType::CHAR_ARRAY, 0, "Must specify a size for string fields."},
                      BadField{DataSetType::INT32, 8, "Specified type size does not match actual type size."},
                      BadField{DataSetType::FLOAT64, 4, "Specified type size does not match actual type size."}));

// Both columns are kept, and a lookup by name finds the later one, whose INT32 is moved from byte
// 1 to byte 4.
TEST(DataTable, RepeatedNameFindsTheNewerColumn) {
    DataTable table;
    table.add_field("a", DataSetType::INT8, 0);
    table.add_field("a", DataSetType::INT32, 0);
    EXPECT_EQ(table.get_fields().size(), 2u);
    EXPECT_EQ(table.get_field("a").type, DataSetType::INT32);
    EXPECT_EQ(table.get_field("a").offset, 4u);
}

// Uses the layout of MixedColumnsAlignToTheirSizes: a at 0, b at 4, c at 8, s at 16, in rows of 24
// bytes.
DataTable small_table(std::size_t rows) {
    DataTable table;
    table.add_field("a", DataSetType::INT32, 4);
    table.add_field("b", DataSetType::UINT8, 1);
    table.add_field("c", DataSetType::FLOAT64, 0);
    table.add_field("s", DataSetType::CHAR_ARRAY, 3);
    table.allocate_rows(rows);
    return table;
}

TEST(DataTable, ColumnViewsReadAndWriteInPlace) {
    DataTable table = small_table(3);
    // Strides count elements of the view's type, not bytes: 24-byte rows give 6 for int, 3 for
    // double and 24 for unsigned char.
    VecView<int> a = table.view_field<int>("a");
    EXPECT_EQ(a.size, 3u);
    EXPECT_EQ(a.stride, 6u);
    VecView<double> c = table.view_field<double>("c");
    EXPECT_EQ(c.stride, 3u);
    VecView<unsigned char> b = table.view_field<unsigned char>("b");
    EXPECT_EQ(b.stride, 24u);
    for (std::size_t row = 0; row < 3; ++row) {
        a[row] = static_cast<int>(10 + row);
        b[row] = static_cast<unsigned char>(200 + row);
        c[row] = 0.5 * static_cast<double>(row);
    }
    // Reads each row's raw bytes back at the column offsets 0, 4 and 8, showing that the views
    // wrote into the table's own buffer.
    for (std::size_t row = 0; row < 3; ++row) {
        const char* base = table.get_buffer() + row * 24;
        int a_value = 0;
        double c_value = 0;
        std::memcpy(&a_value, base + 0, sizeof a_value);
        std::memcpy(&c_value, base + 8, sizeof c_value);
        EXPECT_EQ(a_value, static_cast<int>(10 + row));
        EXPECT_EQ(static_cast<unsigned char>(base[4]), 200 + row);
        EXPECT_EQ(c_value, 0.5 * static_cast<double>(row));
    }
    // Only the size is compared: an int column may be read as float.
    EXPECT_NO_THROW(table.view_field<float>("a"));
}

// int is 4 bytes but b holds 1, so that view is refused; an unknown column name throws
// out_of_range.
TEST(DataTable, ColumnViewRefusals) {
    const DataTable table = small_table(3);
    try {
        table.view_field<int>("b");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "VecView type not compatible with field type.");
    }
    EXPECT_THROW(table.view_field<int>("absent"), std::out_of_range);
}

TEST(DataTable, ColumnViewOfATableWithoutRowsIsEmpty) {
    DataTable table;
    table.add_field("a", DataSetType::INT32, 0);
    table.add_field("b", DataSetType::INT32, 0);
    table.allocate_rows(0);
    // Rows of 8 bytes, no buffer: empty column views.
    EXPECT_EQ(table.view_field<int>("a").size, 0u);
    EXPECT_EQ(table.view_field<int>("b").size, 0u);
    // The stride is still computed from the row: 8 bytes per row over 4-byte ints gives 2.
    EXPECT_EQ(table.view_field<int>("b").stride, 2u);
}

// Fixed-width values that no whole number of elements steps from row to row: a view would read
// the wrong bytes, so it is refused, naming the column.
struct Name253 {
    char text[253];
};
struct Name8 {
    char text[8];
};

// Rows are 264 bytes: Genome spans 0 to 254, Start sits at 256, and 260 is rounded up to 264. That
// is not a multiple of 253, so Genome cannot be viewed, while Start steps 264 / 4 = 66 ints per
// row.
TEST(DataTable, ColumnThatRowsDoNotStepEvenlyIsRefused) {
    DataTable table;
    table.add_field("Genome", DataSetType::CHAR_ARRAY, 253);
    table.add_field("Start", DataSetType::INT32, 0);
    table.allocate_rows(3);
    ASSERT_EQ(table.get_row_size(), 264u);
    try {
        table.view_field<Name253>("Genome");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Column 'Genome' cannot be viewed in place: its offset or the row size is not "
                     "a multiple of its value size.");
    }
    EXPECT_EQ(table.view_field<int>("Start").stride, 66u);
}

// The 16-byte row holds exactly two 8-byte values, but offset 4 is not a multiple of 8, so the
// view is refused for its offset alone.
TEST(DataTable, ColumnAtAnOffsetNotAlignedToItsValueIsRefused) {
    DataTable table;
    table.add_field("Start", DataSetType::INT32, 0);
    table.add_field("Tag", DataSetType::CHAR_ARRAY, 8);  // offset 4: text columns align to 4
    table.allocate_rows(2);
    ASSERT_EQ(table.get_row_size(), 16u);
    ASSERT_EQ(table.get_field("Tag").offset, 4u);
    try {
        table.view_field<Name8>("Tag");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("Column 'Tag'"));
    }
}

TEST(DataTable, CopyIsDeepAndMoveKeepsTheBuffer) {
    DataTable table = small_table(2);
    table.view_field<int>("a")[1] = 7;
    // The copy owns a separate buffer: writing 8 to it leaves the original's 7 in place.
    DataTable copy(table);
    copy.view_field<int>("a")[1] = 8;
    EXPECT_EQ(table.view_field<int>("a")[1], 7);
    EXPECT_EQ(copy.get_fields().size(), 4u);

    const char* buffer = table.get_buffer();
    // A move takes the buffer pointer itself and leaves the source with no rows, a row size of 0
    // and no columns.
    DataTable moved(std::move(table));
    EXPECT_EQ(moved.get_buffer(), buffer);
    EXPECT_EQ(moved.view_field<int>("a")[1], 7);
    EXPECT_EQ(table.get_num_rows(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(table.get_row_size(), 0u);
    EXPECT_TRUE(table.get_fields().empty());
    EXPECT_THROW(table.get_field("a"), std::out_of_range);
}

}  // namespace
}  // namespace vorn::data_wrappers
