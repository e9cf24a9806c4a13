// BandMatView: a non-owning banded matrix over memory owned elsewhere. Each row stores only a
// band of `band_width` consecutive columns, the first of which is that row's offset; the full
// matrix has `num_cols` columns. Strides are in elements. A plain value: copying it never copies
// elements. Not synchronised.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "data_wrappers/vec_view.h"

namespace vorn::data_wrappers {

template <typename T>
struct BandMatView {
    T* data = nullptr;                 // entry 0 of row 0
    std::size_t rows = 0;
    std::size_t band_width = 0;        // entries stored per row
    std::size_t row_stride = 0;
    std::size_t col_stride = 0;
    const int* row_offsets = nullptr;  // one per row: the column of the row's first entry
    std::size_t num_cols = 0;          // columns of the full matrix

    // The stored band of row i as a vector view. Throws std::out_of_range "row index out of
    // bounds." for a row beyond the matrix, and the errors of VecView::view for a zero column
    // stride or a null row with a non-empty band.
    VecView<T> row(std::size_t i) const {
        if (i >= rows) {
            throw std::out_of_range("row index out of bounds.");
        }
        VecView<T> band;
        band.view(data == nullptr ? nullptr : data + i * row_stride, band_width, col_stride);
        return band;
    }
};

}  // namespace vorn::data_wrappers
