// VecView: a non-owning strided vector over memory owned elsewhere (a table column, a move
// table, a row of a matrix). A plain value: copying it never copies elements. Not synchronised.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace vorn::data_wrappers {

template <typename T>
struct VecView {
    T* data = nullptr;
    std::size_t size = 0;
    std::size_t stride = 0;  // in elements: item i is data[i * stride]

    // Re-targets the view. Throws std::runtime_error for a zero stride, or for a null data
    // pointer with a non-zero size; the view is unchanged then.
    void view(const T* new_data, std::size_t new_size, std::size_t new_stride) {
        if (new_stride == 0) {
            throw std::runtime_error("Stride cannot be zero.");
        }
        if (new_data == nullptr && new_size > 0) {
            throw std::runtime_error("Cannot view nullptr with size > 0");
        }
        // Users write through views of buffers they own (the engine fills table columns).
        data = const_cast<T*>(new_data);
        size = new_size;
        stride = new_stride;
    }

    // Item i; indices are not checked.
    T& operator[](std::size_t i) const { return data[i * stride]; }
};

}  // namespace vorn::data_wrappers
