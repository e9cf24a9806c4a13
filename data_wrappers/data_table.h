// DataTable: rows of fixed layout in one zero-initialised byte buffer, with named, typed columns.
// Columns are added first, then the rows are allocated once; columns are read and written in
// place through strided VecViews. A value type (copy is deep, move keeps the buffer's address).
// Not synchronised.
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_wrappers/data_set_type.h"
#include "data_wrappers/field.h"
#include "data_wrappers/vec_view.h"

namespace vorn::data_wrappers {

class DataTable {
public:
    DataTable() = default;
    DataTable(const DataTable&) = default;
    DataTable& operator=(const DataTable&) = default;
    // Moves leave the source an empty table.
    DataTable(DataTable&& other) noexcept;
    DataTable& operator=(DataTable&& other) noexcept;
    ~DataTable() = default;

    void swap(DataTable& other) noexcept;

    // Appends a column aligned to its value size (CHAR_ARRAY to 4, with one extra byte for its NUL).
    // type_size 0 means the natural size of a numeric type. Throws std::runtime_error for a type
    // beyond CHAR_ARRAY, a CHAR_ARRAY without size, or a numeric size that is not the natural one.
    // A repeated name re-points the name to the new column; the older column stays in the layout.
    void add_field(const std::string& name, DataSetType type, std::size_t type_size);

    // Rounds the row size up to a multiple of 8 and replaces the buffer by num_rows zeroed rows.
    void allocate_rows(std::size_t num_rows);

    // The column of every row as a strided view. Throws std::out_of_range ("map::at") for an
    // unknown name and std::runtime_error when the column's value size is not sizeof(T), or
    // when the row size or the column's offset is not a multiple of sizeof(T) (a whole number
    // of elements could not step from row to row).
    template <typename T>
    VecView<T> view_field(const std::string& name) const;

    char* get_buffer() { return m_buffer.data(); }
    const char* get_buffer() const { return m_buffer.data(); }
    const std::vector<Field>& get_fields() const { return m_fields; }
    std::size_t get_row_size() const { return m_row_size; }
    std::size_t get_num_rows() const { return m_num_rows; }
    // The column a name refers to; throws std::out_of_range for an unknown name.
    const Field& get_field(const std::string& name) const { return m_fields[m_field_index.at(name)]; }

private:
    [[noreturn]] static void throw_misaligned_column(const std::string& name);

    std::vector<char> m_buffer;
    std::vector<Field> m_fields;
    std::map<std::string, std::size_t> m_field_index;
    std::size_t m_row_size = 0;
    std::size_t m_num_rows = 0;
};

template <typename T>
VecView<T> DataTable::view_field(const std::string& name) const {
    const Field& field = m_fields[m_field_index.at(name)];
    if (field.type_size != sizeof(T)) {
        throw std::runtime_error("VecView type not compatible with field type.");
    }
    if (m_row_size % sizeof(T) != 0 || field.offset % sizeof(T) != 0) {
        throw_misaligned_column(name);
    }
    // No rows, no buffer: the view starts nowhere rather than at an offset from null.
    const char* start = m_buffer.empty() ? nullptr : m_buffer.data() + field.offset;
    VecView<T> column;
    column.view(reinterpret_cast<const T*>(start), m_num_rows, m_row_size / sizeof(T));
    return column;
}

}  // namespace vorn::data_wrappers
