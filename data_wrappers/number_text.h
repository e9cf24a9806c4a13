// Locale-independent number texts. Values are written as the classic "C" locale writes them,
// whatever locale the host program has set, so that texts sent to peers never change.
// Thread-safe.
#pragma once

#include <string>

namespace vorn::data_wrappers {

// The "%f" text of a value: fixed notation with six decimals ("2.500000"); any length.
std::string format_fixed(double value);

}  // namespace vorn::data_wrappers
