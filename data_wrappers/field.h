// One column of a DataTable: its name, element type, value size and byte offset in a row.
#pragma once

#include <cstddef>
#include <string>

#include "data_wrappers/data_set_type.h"

namespace vorn::data_wrappers {

struct Field {
    std::string name;
    DataSetType type = DataSetType::NONE;
    // Bytes of one value; for CHAR_ARRAY the characters without the NUL the row also reserves.
    std::size_t type_size = 0;
    std::size_t offset = 0;
};

}  // namespace vorn::data_wrappers
