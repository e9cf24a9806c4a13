// Processing priority of a read.
#pragma once

#include <cstdint>

namespace interfaces {

enum class ReadPriority : std::uint32_t {
    high = 0,
    medium = 1,  // new and cleared read records
    low = 2,
};
static_assert(sizeof(ReadPriority) == 4, "ReadPriority is a 32-bit enumeration");

}  // namespace interfaces
