// Data views: construction, owners, copies, moves, string views and typed access.
#include "data_wrappers/data_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::data_wrappers {
namespace {

// Every accessor must report the empty state: type NONE, null data and string pointers, zero
// element size, size, rows and cols, no fields, no owner and no attributes. Default, cleared and
// moved-from views are all checked against this one list.
void expect_empty(const DataView& view) {
    EXPECT_EQ(view.get_type(), DataSetType::NONE);
    EXPECT_EQ(view.get_data_ptr(), nullptr);
    EXPECT_EQ(view.get_string_ptr(), nullptr);
    EXPECT_EQ(view.get_element_size(), 0u);
    EXPECT_EQ(view.get_size(), 0u);
    EXPECT_EQ(view.get_rows(), 0u);
    EXPECT_EQ(view.get_cols(), 0u);
    EXPECT_TRUE(view.get_fields().empty());
    EXPECT_FALSE(view.has_owner());
    EXPECT_TRUE(view.get_attributes().empty());
}

// Element i holds i * 0.5, so the ten values run 0, 0.5, ..., 4.5 and index 9 reads back as 4.5.
std::vector<float> ten_floats() {
    std::vector<float> values(10);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i) * 0.5f;
    }
    return values;
}

TEST(DataView, DefaultClearedAndMovedFromAreEmpty) {
    expect_empty(DataView());

    std::vector<float> values = ten_floats();
    DataView cleared(values, true);
    // An attribute is added first so that the empty check also shows clear() drops attributes, not
    // just the data.
    cleared.get_attributes().insert("scale", 2.0f);
    cleared.clear();
    expect_empty(cleared);

    DataView source(values, false);
    // Moving a non-owning view must still leave the source with nothing, not a second pointer to
    // the caller's vector.
    DataView target(std::move(source));
    expect_empty(source);  // NOLINT(bugprone-use-after-move)
}

TEST(DataView, OwningVectorView) {
    std::vector<float> values = ten_floats();
    // The address is taken before the view exists. An owning view takes over this buffer rather
    // than copying it, so the view's data pointer matches it and the vector is left empty.
    const float* data = values.data();
    DataView view(values, true);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(view.get_type(), DataSetType::FLOAT32);
    EXPECT_EQ(view.get_size(), 10u);
    EXPECT_EQ(view.get_element_size(), 4u);
    // A view built from a vector has no row count. Rows stay 0 even though size is 10.
    EXPECT_EQ(view.get_rows(), 0u);
    EXPECT_TRUE(view.has_owner());
    EXPECT_EQ(view.get_data<float>(), data);
    EXPECT_EQ(view.get_vec_view<float>()[9], 4.5f);
}

TEST(DataView, ForeignVectorView) {
    std::vector<std::uint32_t> values{1, 2, 3};
    // With ownership off the vector keeps its three elements, and the view points straight at
    // them.
    DataView view(values, false);
    EXPECT_EQ(values.size(), 3u);
    EXPECT_FALSE(view.has_owner());
    EXPECT_EQ(view.get_type(), DataSetType::UINT32);
    EXPECT_EQ(view.get_data<std::uint32_t>(), values.data());
}

// The element type of each numeric view is found only as itself.
template <typename T>
class NumericView : public ::testing::Test {};
using NumericTypes = ::testing::Types<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                                      std::uint16_t, std::uint32_t, std::uint64_t, float, double>;
// The typed test below runs once for each of the ten listed element types.
TYPED_TEST_SUITE(NumericView, NumericTypes);

// When Other is the stored type, the branch is compiled out. Otherwise each of get_data,
// get_vec_view and get_mat_view must throw runtime_error, and the first must carry the exact
// message.
template <typename T, typename Other>
void expect_refused(const DataView& view) {
    if constexpr (!std::is_same_v<T, Other>) {
        try {
            view.get_data<Other>();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid array type requested.");
        }
        EXPECT_THROW(view.get_vec_view<Other>(), std::runtime_error);
        EXPECT_THROW(view.get_mat_view<Other>(1, 1), std::runtime_error);
    }
}

// The fold expression calls expect_refused once per type in the pack. The pointer argument only
// lets Others be deduced and is never read.
template <typename T, typename... Others>
void expect_all_others_refused(const DataView& view, ::testing::Types<Others...>*) {
    (expect_refused<T, Others>(view), ...);
}

TYPED_TEST(NumericView, TypedAccessChecksTheElementType) {
    std::vector<TypeParam> values(6, TypeParam(1));
    DataView view(values, true);
    EXPECT_EQ(view.get_type(), data_set_type_of<TypeParam>());
    EXPECT_EQ(view.get_element_size(), sizeof(TypeParam));
    // The type tag's natural size and the view's element size both equal sizeof the element, so
    // tag and byte width agree.
    EXPECT_EQ(natural_size(view.get_type()), sizeof(TypeParam));
    EXPECT_NE(view.get_data<TypeParam>(), nullptr);
    // A null pointer of the NumericTypes list type deduces Others as all ten types. The matching
    // type is skipped inside expect_refused.
    expect_all_others_refused<TypeParam>(view, static_cast<NumericTypes*>(nullptr));
}

TEST(DataView, MatrixViewOwnsItsStorage) {
    std::vector<std::uint8_t> storage(12);
    for (std::size_t i = 0; i < storage.size(); ++i) {
        storage[i] = static_cast<std::uint8_t>(i);
    }
    const std::uint8_t* data = storage.data();
    MatView<std::uint8_t> matrix;
    matrix.view(storage.data(), 3, 4, 4, 1);
    // This constructor takes the storage vector's buffer, which is why storage is empty afterwards
    // and the view's pointer equals the saved one.
    DataView view(matrix, storage);
    EXPECT_TRUE(storage.empty());
    EXPECT_EQ(view.get_type(), DataSetType::UINT8);
    EXPECT_EQ(view.get_rows(), 3u);
    EXPECT_EQ(view.get_cols(), 4u);
    EXPECT_EQ(view.get_size(), 12u);
    EXPECT_TRUE(view.has_owner());
    EXPECT_EQ(view.get_data<std::uint8_t>(), data);
    // get_mat_view(3, 4) gives a row stride of 4, as the MatrixShape test checks. Element (2, 1)
    // therefore sits at index 2 * 4 + 1 = 9, whose byte was set to 9.
    EXPECT_EQ(view.get_mat_view<std::uint8_t>(3, 4)(2, 1), 9);
}

// A requested matrix shape, and whether it fits in the twelve floats of the test view.
struct Shape {
    std::size_t rows;
    std::size_t cols;
    bool fits;
};

std::ostream& operator<<(std::ostream& os, const Shape& shape) {
    return os << shape.rows << "x" << shape.cols;
}

class MatrixShape : public ::testing::TestWithParam<Shape> {};

// A shape given by metadata or a caller never reaches past the view's elements.
TEST_P(MatrixShape, RefusedWhenLargerThanTheView) {
    std::vector<float> values(12, 1.0f);
    const DataView view(values, true);
    const Shape shape = GetParam();
    // The shapes that fit need at most 12 elements: 3x4 and 2x6 use all of them, 2x5 uses 10, and
    // 0x0 and 5x0 use none.
    if (shape.fits) {
        const MatView<float> matrix = view.get_mat_view<float>(shape.rows, shape.cols);
        EXPECT_EQ(matrix.rows, shape.rows);
        // The row stride equals the column count, except that zero columns give a stride of 1.
        EXPECT_EQ(matrix.row_stride, shape.cols == 0 ? 1u : shape.cols);
        EXPECT_EQ(matrix.col_stride, 1u);
    } else {
        EXPECT_THROW(view.get_mat_view<float>(shape.rows, shape.cols), std::runtime_error);
    }
}

// 4x4 needs 16 and 13x1 needs 13, both over 12. In the last shape, 2^33 times 2^31 is 2^64, which
// wraps to 0 in a 64-bit size_t. The view must refuse it anyway.
INSTANTIATE_TEST_SUITE_P(Shapes, MatrixShape,
                         ::testing::Values(Shape{3, 4, true}, Shape{2, 6, true}, Shape{2, 5, true},
                                           Shape{0, 0, true}, Shape{5, 0, true}, Shape{4, 4, false},
                                           Shape{13, 1, false},
                                           Shape{std::size_t(1) << 33, std::size_t(1) << 31, false}));

TEST(DataView, OwningStringView) {
    std::string text = "ACGT";
    // An owning string view takes the string's contents, so the caller's text is left empty.
    DataView view(text, true);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(view.get_type(), DataSetType::STRING);
    EXPECT_EQ(view.get_element_size(), 5u);
    EXPECT_EQ(view.get_size(), 1u);
    EXPECT_EQ(view.get_string(), "ACGT");
    // For a string view the data pointer is the character buffer of the string the view holds.
    EXPECT_EQ(view.get_data_ptr(), view.get_string().data());
}

TEST(DataView, ForeignStringView) {
    std::string text = "ACGT";
    DataView view(text, false);
    // A non-owning string view refers to the caller's std::string object itself, so set_string
    // writes through to text.
    EXPECT_EQ(&view.get_string(), &text);
    view.set_string("TT");
    EXPECT_EQ(text, "TT");
}

TEST(DataView, SetStringCutsAtTheFirstNul) {
    std::string text = "ACGT";
    DataView view(text, true);
    // The input is five bytes with a NUL at index 2. Only "AC" is kept, the element size becomes
    // 2, the size stays 1 and the data pointer follows the new buffer.
    view.set_string(std::string("AC\0GT", 5));
    EXPECT_EQ(view.get_string(), "AC");
    EXPECT_EQ(view.get_element_size(), 2u);
    EXPECT_EQ(view.get_size(), 1u);
    EXPECT_EQ(view.get_data_ptr(), view.get_string().data());
}

TEST(DataView, StringAccessOnOtherViewsRefused) {
    std::vector<float> values = ten_floats();
    DataView view(values, true);
    // The pointer is saved to show that the refused set_string leaves both the type and the data
    // untouched.
    const void* data = view.get_data_ptr();
    try {
        view.set_string("x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Data does not view string data.");
    }
    EXPECT_THROW(view.get_string(), std::runtime_error);
    EXPECT_EQ(view.get_type(), DataSetType::FLOAT32);
    EXPECT_EQ(view.get_data_ptr(), data);
    // A default view has no string either, so get_string throws there as well.
    EXPECT_THROW(DataView().get_string(), std::runtime_error);
}

TEST(DataView, CopyOfAnOwningViewHasItsOwnBuffer) {
    std::vector<float> values = ten_floats();
    DataView original(values, true);
    // The attribute is set before copying, so the last check shows the copy brings the attributes
    // along.
    original.get_attributes().insert("unit", std::string("pA"));
    DataView copy(original);
    // Copying an owning view allocates a separate buffer. The write of 99 into the copy must leave
    // the original's first element at 0.
    EXPECT_NE(copy.get_data_ptr(), original.get_data_ptr());
    EXPECT_TRUE(copy.has_owner());
    EXPECT_EQ(copy.get_size(), 10u);
    copy.get_vec_view<float>()[0] = 99.0f;
    EXPECT_EQ(original.get_data<float>()[0], 0.0f);
    EXPECT_EQ(copy.get_attributes().get_as_string("unit"), "pA");
}

TEST(DataView, CopyOfAStringViewHasItsOwnString) {
    std::string text = "ACGT";
    DataView original(text, true);
    DataView copy;
    // Copy assignment gives the target its own string, and its data pointer must point into that
    // string, not the original's.
    copy = original;
    EXPECT_NE(&copy.get_string(), &original.get_string());
    EXPECT_EQ(copy.get_data_ptr(), copy.get_string().data());
    copy.set_string("GG");
    EXPECT_EQ(original.get_string(), "ACGT");
}

TEST(DataView, CopyOfAForeignViewSharesTheMemory) {
    std::vector<double> values{1.0, 2.0};
    DataView original(values, false);
    std::vector<float> owned = ten_floats();
    DataView copy(owned, true);
    copy = original;  // releases copy's own buffer
    EXPECT_FALSE(copy.has_owner());
    // A copy of a non-owning view points at the same caller memory and keeps the source's type.
    EXPECT_EQ(copy.get_data<double>(), values.data());
    EXPECT_EQ(copy.get_type(), DataSetType::FLOAT64);
}

TEST(DataView, MovesKeepTheDataPointer) {
    std::vector<float> values = ten_floats();
    DataView source(values, true);
    source.get_attributes().insert("a", 1);
    const void* data = source.get_data_ptr();
    // Moving transfers the buffer without reallocating it, so the address is unchanged, and the
    // one attribute moves too.
    DataView moved(std::move(source));
    EXPECT_EQ(moved.get_data_ptr(), data);
    EXPECT_EQ(moved.get_attributes().size(), 1u);

    std::vector<std::uint8_t> bytes(3, 7);
    DataView target(bytes, true);
    // Move assignment over an owning byte view replaces its buffer and type with the source's. The
    // source is then left empty.
    target = std::move(moved);
    EXPECT_EQ(target.get_data_ptr(), data);
    EXPECT_EQ(target.get_type(), DataSetType::FLOAT32);
    expect_empty(moved);  // NOLINT(bugprone-use-after-move)
}

TEST(DataView, TableView) {
    DataTable table;
    table.add_field("Genome", DataSetType::CHAR_ARRAY, 253);
    table.add_field("Start", DataSetType::INT32, 0);
    table.allocate_rows(2);
    table.view_field<int>("Start")[1] = 42;
    const char* buffer = table.get_buffer();
    // Building the view takes the table's buffer and field list, leaving the table with zero rows
    // and no fields.
    DataView view(table);
    EXPECT_EQ(table.get_num_rows(), 0u);
    EXPECT_TRUE(table.get_fields().empty());
    EXPECT_EQ(view.get_type(), DataSetType::TABLE);
    // The test expects 264 bytes per row, with Start at byte offset 256 of each row.
    EXPECT_EQ(view.get_element_size(), 264u);
    EXPECT_EQ(view.get_size(), 2u);
    ASSERT_EQ(view.get_fields().size(), 2u);
    EXPECT_EQ(view.get_fields()[0].name, "Genome");
    EXPECT_EQ(view.get_data_ptr(), buffer);

    // Copying a table view allocates a new buffer with the same bytes, so row 1's Start, at 264 +
    // 256, still reads 42.
    const DataView copy(view);
    EXPECT_NE(copy.get_data_ptr(), buffer);
    int start = 0;
    // memcpy reads the int from an arbitrary char offset without assuming the address is aligned
    // for int.
    std::memcpy(&start, static_cast<const char*>(copy.get_data_ptr()) + 264 + 256, sizeof start);
    EXPECT_EQ(start, 42);
}

}  // namespace
}  // namespace vorn::data_wrappers
