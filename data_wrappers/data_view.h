// DataView: the typed handle of one dataset of a read (raw signal, sequence, qualities, moves,
// traces, base-modification probabilities, alignment table). It records the element type, the
// element size and count, an optional row-and-column shape, a table's field list and attributes,
// and either refers to memory owned elsewhere or owns its buffer through a type-erased owner.
//
// The Python binding compiles its own copy of this code and creates raw-signal views whose owner
// and virtual functions are its own; the library copies, moves, clears and destroys them. The
// member order and the order of the virtual functions of DataView and OwnerBase are therefore
// part of the interface between the two and must not change.
//
// Not synchronised: a view belongs to its read record and to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data_wrappers/data_set_type.h"
#include "data_wrappers/data_table.h"
#include "data_wrappers/field.h"
#include "data_wrappers/mat_view.h"
#include "data_wrappers/metadata.h"
#include "data_wrappers/vec_view.h"

namespace vorn::data_wrappers {

class DataView {
public:
    // Owner of a view's buffer. Views create, clone and destroy owners only through these
    // virtual functions, so an owner compiled elsewhere works with the library's views.
    class OwnerBase {
    public:
        virtual ~OwnerBase() = default;
        // A new owner holding a deep copy of the value.
        virtual std::unique_ptr<OwnerBase> clone() const = 0;
        // Address of the first byte of the owned value (null for an empty vector).
        virtual void* data_ptr() = 0;

    protected:
        OwnerBase() = default;
        OwnerBase(const OwnerBase&) = default;
        OwnerBase& operator=(const OwnerBase&) = default;
    };

    // Owner holding one T by value: a std::string, a std::vector of elements or a DataTable.
    template <typename T>
    class OwnerType final : public OwnerBase {
    public:
        explicit OwnerType(T&& value) : m_value(std::move(value)) {}
        std::unique_ptr<OwnerBase> clone() const override { return std::make_unique<OwnerType>(T(m_value)); }
        void* data_ptr() override { return first_byte(m_value); }
        T& value() { return m_value; }
        const T& value() const { return m_value; }

    private:
        // Always this owner's own characters, never a buffer shared with another string.
        static void* first_byte(std::string& text) { return &text[0]; }
        static void* first_byte(DataTable& table) { return table.get_buffer(); }
        template <typename Element>
        static void* first_byte(std::vector<Element>& values) { return values.data(); }

        T m_value;
    };

    // Empty view: NONE, no data, sizes 0, no fields, no owner, no attributes.
    DataView();

    // One-dimensional view of values. With own the vector is moved into an owner (the caller's
    // vector is left empty, the elements stay in place); otherwise the caller's vector must
    // outlive the view and not reallocate.
    template <typename T>
    DataView(std::vector<T>& values, bool own);

    // Row-after-row matrix view over storage, which is always moved into an owner. The matrix
    // must be dense (its strides are not recorded).
    template <typename T>
    DataView(MatView<T>& matrix, std::vector<T>& storage);

    // STRING view: size 1, element size = length + 1. With own the text is moved into an owner
    // (the caller's string is left empty); otherwise the view refers to the caller's string.
    DataView(std::string& text, bool own);

    // TABLE view: element size = row size, size = row count, a copy of the field list. The
    // table's contents move into an owner; the caller's table is left empty.
    explicit DataView(DataTable& table);

    // Copies share foreign memory, or deep-copy an owned buffer through its owner's clone.
    DataView(const DataView& other);
    DataView& operator=(const DataView& other);
    // Moves keep the data pointer; the source is left empty.
    DataView(DataView&& other) noexcept;
    DataView& operator=(DataView&& other) noexcept;

    virtual ~DataView();
    // Back to the empty state; the owned buffer and the attributes are destroyed.
    virtual void clear();

    // Replaces the viewed string's content (cut at its first NUL); the old content leaves with
    // the argument. Element size becomes the length without NUL. Throws std::runtime_error
    // "Data does not view string data." unless this is a STRING view.
    void set_string(std::string text);

    // The viewed string; throws std::runtime_error unless this is a STRING view.
    std::string& get_string();
    const std::string& get_string() const;

    // The data as T; throws std::runtime_error "Invalid array type requested." when the view's
    // element type is not T's.
    template <typename T>
    const T* get_data() const;

    // The elements as a dense vector view (same type check).
    template <typename T>
    VecView<T> get_vec_view() const;

    // The elements as a rows x cols matrix (row stride cols, or 1 when cols is 0). Same type
    // check; throws std::runtime_error when the shape holds more elements than the view.
    template <typename T>
    MatView<T> get_mat_view(std::size_t rows, std::size_t cols) const;

    const void* get_data_ptr() const { return m_data; }
    const std::string* get_string_ptr() const { return m_string; }
    DataSetType get_type() const { return m_type; }
    std::size_t get_element_size() const { return m_element_size; }
    std::size_t get_size() const { return m_size; }
    std::size_t get_rows() const { return m_rows; }
    std::size_t get_cols() const { return m_cols; }
    const std::vector<Field>& get_fields() const { return m_fields; }
    const OwnerBase* get_owner() const { return m_owner.get(); }
    bool has_owner() const { return m_owner != nullptr; }
    const Metadata& get_attributes() const { return m_attributes; }
    Metadata& get_attributes() { return m_attributes; }

private:
    template <typename T>
    void check_type() const;
    // Throws std::runtime_error "Invalid array type requested." unless the view holds wanted.
    void require_type(DataSetType wanted) const;
    // Throws std::runtime_error "Data does not view string data." unless this is a STRING view.
    void require_string() const;
    // Throws std::runtime_error when rows x cols exceeds the element count.
    void require_shape_fits(std::size_t rows, std::size_t cols) const;
    // Copies the pointers, type, sizes and field list of other.
    void copy_shape(const DataView& other);

    void* m_data;
    std::string* m_string;
    DataSetType m_type;
    std::size_t m_element_size;
    std::size_t m_size;
    std::size_t m_rows;
    std::size_t m_cols;
    std::vector<Field> m_fields;
    std::unique_ptr<OwnerBase> m_owner;
    Metadata m_attributes;
};

static_assert(sizeof(DataView::OwnerBase) == sizeof(void*), "OwnerBase holds only its virtual table pointer");

template <typename T>
DataView::DataView(std::vector<T>& values, bool own) : DataView() {
    m_type = data_set_type_of<T>();
    m_element_size = sizeof(T);
    m_size = values.size();
    if (own) {
        m_owner = std::make_unique<OwnerType<std::vector<T>>>(std::move(values));
        m_data = m_owner->data_ptr();
    } else {
        m_data = values.data();
    }
}

template <typename T>
DataView::DataView(MatView<T>& matrix, std::vector<T>& storage) : DataView() {
    m_type = data_set_type_of<T>();
    m_element_size = sizeof(T);
    m_rows = matrix.rows;
    m_cols = matrix.cols;
    m_size = matrix.rows * matrix.cols;
    m_owner = std::make_unique<OwnerType<std::vector<T>>>(std::move(storage));
    m_data = matrix.data;
}

template <typename T>
void DataView::check_type() const {
    require_type(data_set_type_of<T>());
}

template <typename T>
const T* DataView::get_data() const {
    check_type<T>();
    return static_cast<const T*>(m_data);
}

template <typename T>
VecView<T> DataView::get_vec_view() const {
    check_type<T>();
    VecView<T> vector;
    vector.view(static_cast<const T*>(m_data), m_size, 1);
    return vector;
}

template <typename T>
MatView<T> DataView::get_mat_view(std::size_t rows, std::size_t cols) const {
    check_type<T>();
    // A shape from metadata or a caller must never reach past the buffer.
    require_shape_fits(rows, cols);
    MatView<T> matrix;
    matrix.view(static_cast<const T*>(m_data), rows, cols, cols == 0 ? 1 : cols, 1);
    return matrix;
}

}  // namespace vorn::data_wrappers
