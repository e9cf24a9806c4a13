// MatView: a non-owning matrix over memory owned elsewhere, with independent row and column
// strides (in elements; read as signed, so a view may walk backwards). Sub-matrices stay inside
// their parent's memory. A plain value: copying it never copies elements. Not synchronised.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vorn::data_wrappers {

template <typename T>
struct MatView {
    T* data = nullptr;  // element (0, 0)
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t row_stride = 0;
    std::size_t col_stride = 0;

    // Re-targets the view. A null data pointer is accepted; a zero stride throws
    // std::runtime_error and leaves the view unchanged.
    void view(const T* new_data, std::size_t new_rows, std::size_t new_cols, std::size_t new_row_stride,
              std::size_t new_col_stride) {
        check_strides(new_row_stride, new_col_stride);
        data = const_cast<T*>(new_data);
        rows = new_rows;
        cols = new_cols;
        row_stride = new_row_stride;
        col_stride = new_col_stride;
    }

    // The rows x cols view starting at (row, col) that takes every row_step-th row and every
    // col_step-th column. Throws std::runtime_error for a zero resulting stride and
    // std::out_of_range when the sub-view would reach outside this view's memory.
    MatView submatrix(std::size_t row, std::size_t col, std::size_t sub_rows, std::size_t sub_cols,
                      std::size_t row_step, std::size_t col_step) const {
        const std::size_t new_row_stride = row_step * row_stride;
        const std::size_t new_col_stride = col_step * col_stride;
        check_strides(new_row_stride, new_col_stride);
        // Addresses are computed as integers so that a refused view never forms a wild pointer.
        const std::uintptr_t new_data = reinterpret_cast<std::uintptr_t>(data) +
                                        (row * row_stride + col * col_stride) * sizeof(T);
        const Range parent = range_of(reinterpret_cast<std::uintptr_t>(data), rows, cols, row_stride, col_stride);
        const Range sub = range_of(new_data, sub_rows, sub_cols, new_row_stride, new_col_stride);
        if (sub.low < parent.low || sub.high > parent.high) {
            std::ostringstream text;
            text << "MatView submatrix cannot access wider memory than parent matrix: full range is "
                 << as_pointer(parent.low) << ".." << as_pointer(parent.high) << ", sub-range is "
                 << as_pointer(sub.low) << ".." << as_pointer(sub.high) << ".";
            throw std::out_of_range(text.str());
        }
        MatView result;
        result.data = reinterpret_cast<T*>(new_data);
        result.rows = sub_rows;
        result.cols = sub_cols;
        result.row_stride = new_row_stride;
        result.col_stride = new_col_stride;
        return result;
    }

    // Writes element (r, c) of this view to element (r, c) of target. Throws
    // std::runtime_error, copying nothing, when the shapes differ.
    void copy_to(MatView target) const {
        if (target.rows != rows || target.cols != cols) {
            throw std::runtime_error("MatView sizes don't match.");
        }
        if (target.row_stride == 1) {
            for (std::size_t c = 0; c < cols; ++c) {
                for (std::size_t r = 0; r < rows; ++r) {
                    target(r, c) = (*this)(r, c);
                }
            }
            return;
        }
        for (std::size_t r = 0; r < rows; ++r) {
            if (col_stride == 1 && target.col_stride == 1) {
                std::copy_n(&(*this)(r, 0), cols, &target(r, 0));
                continue;
            }
            for (std::size_t c = 0; c < cols; ++c) {
                target(r, c) = (*this)(r, c);
            }
        }
    }

    // Element (r, c); indices are not checked.
    T& operator()(std::size_t r, std::size_t c) const {
        return data[static_cast<std::ptrdiff_t>(r * row_stride + c * col_stride)];
    }

private:
    struct Range {
        std::intptr_t low;
        std::intptr_t high;
    };

    static void check_strides(std::size_t r, std::size_t c) {
        if (r == 0 || c == 0) {
            throw std::runtime_error("Strides (" + std::to_string(r) + "," + std::to_string(c) +
                                     ") cannot be zero.");
        }
    }

    // Lowest and highest element addresses of a view. Strides are read as signed; the sums wrap
    // like the machine's address arithmetic instead of overflowing.
    static Range range_of(std::uintptr_t start, std::size_t n_rows, std::size_t n_cols, std::size_t rs,
                          std::size_t cs) {
        const std::uintptr_t elem = sizeof(T);
        const auto row_end = static_cast<std::intptr_t>(start + (n_rows - 1) * rs * elem);
        const auto base = static_cast<std::intptr_t>(start);
        Range range = static_cast<std::intptr_t>(rs) > 0 ? Range{base, row_end} : Range{row_end, base};
        const std::uintptr_t col_span = (n_cols - 1) * cs * elem;
        if (static_cast<std::intptr_t>(cs) > 0) {
            range.high = static_cast<std::intptr_t>(static_cast<std::uintptr_t>(range.high) + col_span);
        } else {
            range.low = static_cast<std::intptr_t>(static_cast<std::uintptr_t>(range.low) + col_span);
        }
        return range;
    }

    static const void* as_pointer(std::intptr_t address) { return reinterpret_cast<const void*>(address); }
};

}  // namespace vorn::data_wrappers
