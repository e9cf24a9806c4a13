/*
 * Implements the string and table constructors, copy and move with their owners, clearing, string
 * replacement and the checks behind the typed accessors. A view points either into foreign memory
 * or into the value held by m_owner on the heap. Moving the unique_ptr therefore leaves that value
 * in place, so m_data and m_string survive moves, while copies clone the owner and re-point at the
 * clone.
 */
#include "data_wrappers/data_view.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vorn::data_wrappers {

DataView::DataView()
    : m_data(nullptr),
      m_string(nullptr),
      m_type(DataSetType::NONE),
      m_element_size(0),
      m_size(0),
      m_rows(0),
      m_cols(0) {
    // The Python binding's own copy of this class must lay out identically.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(DataView, m_data) == sizeof(void*), "virtual table pointer, then m_data");
    // Together with the assert above, this fixes the member order after the virtual table pointer
    // and forbids padding after m_attributes.
    static_assert(offsetof(DataView, m_string) > offsetof(DataView, m_data));
    static_assert(offsetof(DataView, m_type) > offsetof(DataView, m_string));
    static_assert(offsetof(DataView, m_element_size) > offsetof(DataView, m_type));
    static_assert(offsetof(DataView, m_size) > offsetof(DataView, m_element_size));
    static_assert(offsetof(DataView, m_rows) > offsetof(DataView, m_size));
    static_assert(offsetof(DataView, m_cols) > offsetof(DataView, m_rows));
    static_assert(offsetof(DataView, m_fields) > offsetof(DataView, m_cols));
    static_assert(offsetof(DataView, m_owner) > offsetof(DataView, m_fields));
    static_assert(offsetof(DataView, m_attributes) > offsetof(DataView, m_owner));
    static_assert(sizeof(DataView) == offsetof(DataView, m_attributes) + sizeof(Metadata));
#pragma GCC diagnostic pop
}

DataView::DataView(std::string& text, bool own) : DataView() {
    m_type = DataSetType::STRING;
    m_size = 1;
    // The stored NUL counts, so "abc" gives element size 4.
    m_element_size = text.size() + 1;
    if (own) {
        auto owner = std::make_unique<OwnerType<std::string>>(std::move(text));
        // Taken before the owner moves into m_owner; the heap string stays put, so the pointer
        // remains valid.
        m_string = &owner->value();
        m_owner = std::move(owner);
    } else {
        m_string = &text;
    }
    // For an empty string this is the address of its terminating NUL.
    m_data = &(*m_string)[0];
}

DataView::DataView(DataTable& table) : DataView() {
    m_type = DataSetType::TABLE;
    // Sizes, fields and buffer address are read before the swap, which hands the vector to the
    // owner without reallocating, so m_data stays valid.
    m_element_size = table.get_row_size();
    m_size = table.get_num_rows();
    m_fields = table.get_fields();
    m_data = table.get_buffer();
    auto owner = std::make_unique<OwnerType<DataTable>>(DataTable());
    owner->value().swap(table);
    m_owner = std::move(owner);
}

DataView::DataView(const DataView& other) : DataView() { *this = other; }

DataView& DataView::operator=(const DataView& other) {
    if (this == &other) {
        return *this;
    }
    std::unique_ptr<OwnerBase> owner = other.m_owner ? other.m_owner->clone() : nullptr;
    std::vector<Field> fields = other.m_fields;
    Metadata attributes = other.m_attributes;
    // Nothing below allocates, so a failed copy leaves this view as it was.
    copy_shape(other);
    m_fields.swap(fields);
    m_attributes.swap(attributes);
    m_owner = std::move(owner);
    if (m_owner) {
        // An owned copy points at the clone's first byte. A non-owned view keeps other's data
        // pointer, and a non-owned STRING view keeps other's string pointer.
        m_data = m_owner->data_ptr();
        // A STRING view's owner always holds a std::string (see the STRING constructor).
        m_string = other.m_string ? &static_cast<OwnerType<std::string>*>(m_owner.get())->value() : nullptr;
    }
    return *this;
}

DataView::DataView(DataView&& other) noexcept : DataView() {
    // other.m_owner is null after the move, so clearing other below frees nothing this view uses;
    // other receives empty attributes from the swap.
    copy_shape(other);
    m_fields = std::move(other.m_fields);
    m_owner = std::move(other.m_owner);
    m_attributes.swap(other.m_attributes);
    other.clear();
}

DataView& DataView::operator=(DataView&& other) noexcept {
    if (this != &other) {
        copy_shape(other);
        m_fields.swap(other.m_fields);
        m_owner.swap(other.m_owner);
        m_attributes.swap(other.m_attributes);
        // Destroys this view's previous owner and attributes, now held by other.
        other.clear();
    }
    return *this;
}

// The qualified call runs this class's clear, not an override.
DataView::~DataView() { DataView::clear(); }

void DataView::clear() {
    m_data = nullptr;
    m_string = nullptr;
    m_type = DataSetType::NONE;
    m_element_size = 0;
    m_size = 0;
    m_rows = 0;
    m_cols = 0;
    m_fields.clear();
    m_owner.reset();
    m_attributes.clear();
}

// Copies only pointers, type and sizes; each caller handles fields, owner and attributes itself.
void DataView::copy_shape(const DataView& other) {
    m_data = other.m_data;
    m_string = other.m_string;
    m_type = other.m_type;
    m_element_size = other.m_element_size;
    m_size = other.m_size;
    m_rows = other.m_rows;
    m_cols = other.m_cols;
}

void DataView::set_string(std::string text) {
    require_string();
    m_string->swap(text);
    // Example: "ab\0cd" keeps "ab", and the element size becomes 2.
    const std::size_t nul = m_string->find('\0');
    if (nul != std::string::npos) {
        m_string->resize(nul);
    }
    // Re-read because the swap may have changed the string's buffer.
    m_data = &(*m_string)[0];
    m_element_size = m_string->size();
}

std::string& DataView::get_string() {
    require_string();
    return *m_string;
}

const std::string& DataView::get_string() const {
    require_string();
    return *m_string;
}

void DataView::require_type(DataSetType wanted) const {
    if (m_type != wanted) {
        throw std::runtime_error("Invalid array type requested.");
    }
}

void DataView::require_string() const {
    if (m_type != DataSetType::STRING) {
        throw std::runtime_error("Data does not view string data.");
    }
}

void DataView::require_shape_fits(std::size_t rows, std::size_t cols) const {
    // Division avoids overflowing rows × cols. With 10 elements and cols 3, rows 3 pass and rows 4
    // throw; cols 0 accepts any rows.
    if (cols != 0 && rows > m_size / cols) {
        throw std::runtime_error("Matrix shape " + std::to_string(rows) + "x" + std::to_string(cols) +
                                 " exceeds the " + std::to_string(m_size) + " elements of the view.");
    }
}

}  // namespace vorn::data_wrappers
