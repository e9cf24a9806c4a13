// Element types of data views and table columns, with their natural sizes.
// The numeric values are shared with the Python binding, which maps 0-9 onto array types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vorn::data_wrappers {

enum class DataSetType : std::int32_t {
    INT8 = 0,
    INT16 = 1,
    INT32 = 2,
    INT64 = 3,
    UINT8 = 4,
    UINT16 = 5,
    UINT32 = 6,
    UINT64 = 7,
    FLOAT32 = 8,
    FLOAT64 = 9,
    CHAR_ARRAY = 10,  // fixed-width text inside a table row
    STRING = 11,      // one std::string
    TABLE = 12,       // rows of a DataTable
    NONE = 13,        // empty view
};
static_assert(sizeof(DataSetType) == 4, "DataSetType is stored as a 32-bit integer");

// Size in bytes of one element of a numeric type; 0 for the other kinds.
constexpr std::size_t natural_size(DataSetType type) {
    switch (type) {
    case DataSetType::INT8:
    case DataSetType::UINT8:
        return 1;
    case DataSetType::INT16:
    case DataSetType::UINT16:
        return 2;
    case DataSetType::INT32:
    case DataSetType::UINT32:
    case DataSetType::FLOAT32:
        return 4;
    case DataSetType::INT64:
    case DataSetType::UINT64:
    case DataSetType::FLOAT64:
        return 8;
    default:
        return 0;
    }
}

// True for the ten element types INT8 to FLOAT64.
constexpr bool is_numeric(DataSetType type) { return natural_size(type) != 0; }

namespace detail {
template <typename T> struct DataSetTypeOf;
template <> struct DataSetTypeOf<signed char> { static constexpr DataSetType value = DataSetType::INT8; };
template <> struct DataSetTypeOf<short> { static constexpr DataSetType value = DataSetType::INT16; };
template <> struct DataSetTypeOf<int> { static constexpr DataSetType value = DataSetType::INT32; };
template <> struct DataSetTypeOf<long> { static constexpr DataSetType value = DataSetType::INT64; };
template <> struct DataSetTypeOf<unsigned char> { static constexpr DataSetType value = DataSetType::UINT8; };
template <> struct DataSetTypeOf<unsigned short> { static constexpr DataSetType value = DataSetType::UINT16; };
template <> struct DataSetTypeOf<unsigned int> { static constexpr DataSetType value = DataSetType::UINT32; };
template <> struct DataSetTypeOf<unsigned long> { static constexpr DataSetType value = DataSetType::UINT64; };
template <> struct DataSetTypeOf<float> { static constexpr DataSetType value = DataSetType::FLOAT32; };
template <> struct DataSetTypeOf<double> { static constexpr DataSetType value = DataSetType::FLOAT64; };
}  // namespace detail

// The DataSetType of a numeric element type (int8_t is signed char, int64_t is long here).
// Plain char, long long and non-numeric types have none and do not compile.
template <typename T>
constexpr DataSetType data_set_type_of() {
    return detail::DataSetTypeOf<std::remove_cv_t<T>>::value;
}

}  // namespace vorn::data_wrappers
