// Matrix and vector views: strides, sub-matrices confined to their parent, element copies.
#include "data_wrappers/mat_view.h"
#include "data_wrappers/vec_view.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <vector>

namespace vorn::data_wrappers {
namespace {

// Sixteen ints 0..15 viewed as a 4 × 4 matrix with row stride 4 and column stride 1, so element
// (r, c) holds 4r + c.
class Dense4x4 : public ::testing::Test {
protected:
    Dense4x4() : values(16) {
        std::iota(values.begin(), values.end(), 0);
        matrix.view(values.data(), 4, 4, 4, 1);
    }
    std::vector<int> values;
    MatView<int> matrix;
};

TEST_F(Dense4x4, ElementsFollowTheStrides) {
    EXPECT_EQ(matrix(2, 3), 11);
    MatView<int> transposed;
    // Swapping the strides transposes the view: (2, 3) reads index 2 × 1 + 3 × 4 = 14.
    transposed.view(values.data(), 4, 4, 1, 4);
    EXPECT_EQ(transposed(2, 3), 14);
}

TEST_F(Dense4x4, ZeroStrideRefused) {
    // A copy of the fixture view shows that a refused view() call leaves the earlier strides in
    // place.
    MatView<int> view = matrix;
    try {
        view.view(values.data(), 2, 2, 0, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Strides (0,1) cannot be zero.");
    }
    EXPECT_EQ(view.row_stride, 4u);  // unchanged
    // submatrix's step arguments are checked for zero as well.
    EXPECT_THROW(matrix.submatrix(0, 0, 1, 1, 0, 1), std::runtime_error);
}

TEST_F(Dense4x4, NullDataIsAccepted) {
    MatView<int> view;
    // MatView takes a null pointer even with a non-zero size, whereas VecView refuses one.
    EXPECT_NO_THROW(view.view(nullptr, 3, 3, 3, 1));
}

TEST_F(Dense4x4, SubmatricesInsideTheParent) {
    // The steps scale the parent strides. Here the start is 1 × 4 + 1 = 5 and (1, 1) reads 5 + 4 +
    // 1 = 10. With a row step of 2, the row stride becomes 8 and (1, 3) reads 8 + 3 = 11.
    const MatView<int> inner = matrix.submatrix(1, 1, 2, 2, 1, 1);
    EXPECT_EQ(inner.data, values.data() + 5);
    EXPECT_EQ(inner.row_stride, 4u);
    EXPECT_EQ(inner.col_stride, 1u);
    EXPECT_EQ(inner(1, 1), 10);

    const MatView<int> even_rows = matrix.submatrix(0, 0, 2, 4, 2, 1);
    EXPECT_EQ(even_rows.row_stride, 8u);
    EXPECT_EQ(even_rows(1, 3), 11);

    EXPECT_NO_THROW(matrix.submatrix(0, 0, 4, 4, 1, 1));
}

TEST_F(Dense4x4, BackwardStridesStayInsideTheirParent) {
    // The matrix turned half round: (0, 0) is the last element, strides -4 and -1.
    MatView<int> reversed;
    // Casting -4 and -1 to size_t wraps them, so the unsigned strides step backwards: (0, 1) reads
    // 15 - 1 = 14.
    reversed.view(values.data() + 15, 4, 4, static_cast<std::size_t>(-4), static_cast<std::size_t>(-1));
    EXPECT_EQ(reversed(0, 1), 14);
    // Starts at 15 - 2 × 4 - 2 = 5, and (1, 1) is 5 - 4 - 1 = 0, the parent's first element.
    const MatView<int> corner = reversed.submatrix(2, 2, 2, 2, 1, 1);
    EXPECT_EQ(corner(0, 0), 5);
    EXPECT_EQ(corner(1, 1), 0);
    // Starts at 15 - 12 - 3 = 0, so its second row would be at -4, before the parent's first
    // element.
    EXPECT_THROW(reversed.submatrix(3, 3, 2, 1, 1, 1), std::out_of_range);
}

TEST_F(Dense4x4, SubmatrixPastTheParentRefused) {
    try {
        // The block starts at 12 and its last element is 12 + 4 + 3 = 19. The message gives both
        // ranges as first..last element, and the parent's last is at 15.
        matrix.submatrix(3, 0, 2, 4, 1, 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        std::ostringstream expected;
        expected << "MatView submatrix cannot access wider memory than parent matrix: full range is "
                 << static_cast<const void*>(values.data()) << ".." << static_cast<const void*>(values.data() + 15)
                 << ", sub-range is " << static_cast<const void*>(values.data() + 12) << ".."
                 << static_cast<const void*>(values.data() + 19) << ".";
        EXPECT_EQ(error.what(), expected.str());
    }
    // Rows 0, 2 and 4 with a step of 2 put the last element at 16.
    EXPECT_THROW(matrix.submatrix(0, 0, 3, 1, 2, 1), std::out_of_range);
}

TEST_F(Dense4x4, CopyToAnyLayout) {
    std::vector<int> target_values(6, -1);
    // Source: the 3 x 2 block at (1, 2); target: column-major (row stride 1).
    const MatView<int> source = matrix.submatrix(1, 2, 3, 2, 1, 1);
    MatView<int> column_major;
    column_major.view(target_values.data(), 3, 2, 1, 3);
    source.copy_to(column_major);
    EXPECT_EQ(target_values, (std::vector<int>{6, 10, 14, 7, 11, 15}));

    std::vector<int> dense(6, -1);
    MatView<int> row_major;
    row_major.view(dense.data(), 3, 2, 2, 1);
    source.copy_to(row_major);
    EXPECT_EQ(dense, (std::vector<int>{6, 7, 10, 11, 14, 15}));

    std::vector<int> strided(12, -1);
    MatView<int> gapped;
    gapped.view(strided.data(), 3, 2, 4, 2);
    source.copy_to(gapped);
    EXPECT_EQ(strided, (std::vector<int>{6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1}));
}

TEST_F(Dense4x4, CopyToDifferentShapeRefused) {
    std::vector<int> target_values(6, -1);
    MatView<int> target;
    target.view(target_values.data(), 2, 3, 3, 1);
    try {
        // A 3 × 2 source into a 2 × 3 target is refused although both hold 6 elements. The shape
        // is checked before any element is written.
        matrix.submatrix(0, 0, 3, 2, 1, 1).copy_to(target);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "MatView sizes don't match.");
    }
    EXPECT_EQ(target_values, std::vector<int>(6, -1));
}

TEST(VecView, ViewChecks) {
    VecView<int> view;
    // A null pointer is accepted only with size 0.
    EXPECT_NO_THROW(view.view(nullptr, 0, 1));
    try {
        view.view(nullptr, 5, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot view nullptr with size > 0");
    }
    try {
        view.view(nullptr, 5, 0);  // the stride is tested first
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Stride cannot be zero.");
    }
}

TEST(VecView, StridedItems) {
    std::vector<double> values{0, 1, 2, 3, 4, 5, 6};
    VecView<double> every_third;
    // view() takes data, size and stride: element i is values[3i].
    every_third.view(values.data(), 3, 3);
    EXPECT_EQ(every_third[2], 6);
    // Writes go through to the viewed vector.
    every_third[1] = -1;
    EXPECT_EQ(values[3], -1);
}

// A plain value: a view made with braces or member by member reads as one made by view().
TEST(VecView, PlainValueBuiltWithoutView) {
    std::vector<int> values{10, 11, 12, 13, 14, 15};
    // Brace order is data, size, stride.
    const VecView<int> dense{values.data(), 4, 1};
    EXPECT_EQ(dense[3], 13);
    VecView<int> every_other;
    every_other.data = values.data();
    every_other.size = 3;
    every_other.stride = 2;
    EXPECT_EQ(every_other[2], 14);
    // A copy reads the same memory: copy[1] is values[2] = 12.
    const VecView<int> copy = every_other;
    EXPECT_EQ(copy[1], 12);
}

}  // namespace
}  // namespace vorn::data_wrappers
