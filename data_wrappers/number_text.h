// Locale-independent number texts. Values are written and read as the classic "C" locale
// does, whatever locale the host program has set, so that texts sent to peers never change.
// Thread-safe.
#pragma once

#include <string>

namespace vorn::data_wrappers {

// The "%f" text of a value: fixed notation with six decimals ("2.500000"); any length.
std::string format_fixed(double value);

// Reads a float as std::stof does (leading white space skipped, the longest number taken, the
// rest ignored), but with '.' as the decimal point whatever the locale.
// @throws std::invalid_argument when the text does not start with a number,
//         std::out_of_range when the value overflows or underflows a float.
float parse_float(const std::string& text);

}  // namespace vorn::data_wrappers
