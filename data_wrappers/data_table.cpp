/*
 * Implements the table's move and swap, the column layout and the row allocation. add_field places
 * each column at the next offset aligned to its size and grows the row size. allocate_rows then
 * pads the row to 8 bytes and creates the zeroed buffer that view_field addresses by offset and
 * row stride.
 */
#include "data_wrappers/data_table.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vorn::data_wrappers {
namespace {

std::size_t round_up(std::size_t value, std::size_t multiple) {
    // multiple must be nonzero. Example: round_up(13, 8) = 16 and round_up(16, 8) = 16.
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

// The members start empty, so the swap leaves other as an empty table.
DataTable::DataTable(DataTable&& other) noexcept { swap(other); }

DataTable& DataTable::operator=(DataTable&& other) noexcept {
    if (this != &other) {
        // Moving into a local empties other and lets this table's old contents be destroyed with
        // taken.
        DataTable taken(std::move(other));
        swap(taken);
    }
    return *this;
}

void DataTable::swap(DataTable& other) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // Compilation fails if the members are reordered; the swaps below name each member explicitly.
    static_assert(offsetof(DataTable, m_buffer) == 0);
    static_assert(offsetof(DataTable, m_fields) > offsetof(DataTable, m_buffer));
    static_assert(offsetof(DataTable, m_field_index) > offsetof(DataTable, m_fields));
    static_assert(offsetof(DataTable, m_row_size) > offsetof(DataTable, m_field_index));
    static_assert(offsetof(DataTable, m_num_rows) > offsetof(DataTable, m_row_size));
#pragma GCC diagnostic pop
    m_buffer.swap(other.m_buffer);
    m_fields.swap(other.m_fields);
    m_field_index.swap(other.m_field_index);
    std::swap(m_row_size, other.m_row_size);
    std::swap(m_num_rows, other.m_num_rows);
}

void DataTable::add_field(const std::string& name, DataSetType type, std::size_t type_size) {
    // Accepts INT8 through CHAR_ARRAY; STRING, TABLE and NONE are rejected.
    if (static_cast<std::int32_t>(type) < 0 || static_cast<std::int32_t>(type) > static_cast<std::int32_t>(DataSetType::CHAR_ARRAY)) {
        throw std::runtime_error("Invalid data type for data table field.");
    }
    const bool is_text = type == DataSetType::CHAR_ARRAY;
    if (type_size == 0) {
        if (is_text) {
            throw std::runtime_error("Must specify a size for string fields.");
        }
        type_size = natural_size(type);
    } else if (!is_text && type_size != natural_size(type)) {
        throw std::runtime_error("Specified type size does not match actual type size.");
    }
    const std::size_t alignment = is_text ? 4 : type_size;
    // Example: with a 5-byte row an INT32 lands at offset 8 and the row becomes 12; a 3-character
    // CHAR_ARRAY then lands at 12 and the row becomes 16.
    const std::size_t offset = round_up(m_row_size, alignment);
    // Reserve the index entry first so that a failed allocation leaves the table as it was.
    m_fields.reserve(m_fields.size() + 1);
    m_field_index[name] = m_fields.size();
    m_fields.push_back(Field{name, type, type_size, offset});
    m_row_size = offset + type_size + (is_text ? 1 : 0);
}

void DataTable::allocate_rows(std::size_t num_rows) {
    // After a first call the row size is already a multiple of 8, so calling again keeps it; zero
    // rows give an empty buffer.
    const std::size_t row_size = round_up(m_row_size, 8);
    if (row_size != 0 && num_rows > std::numeric_limits<std::size_t>::max() / row_size) {
        // A wrapped product would give a buffer smaller than the rows the views address.
        throw std::length_error("Too many rows for a data table.");
    }
    std::vector<char> buffer(row_size * num_rows, 0);
    // The old rows are released when buffer goes out of scope.
    m_buffer.swap(buffer);
    m_row_size = row_size;
    m_num_rows = num_rows;
}

void DataTable::throw_misaligned_column(const std::string& name) {
    throw std::runtime_error("Column '" + name +
                             "' cannot be viewed in place: its offset or the row size is not a "
                             "multiple of its value size.");
}

}  // namespace vorn::data_wrappers
