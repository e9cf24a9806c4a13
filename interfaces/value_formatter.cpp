/*
 * Renders one float, double, bool or string value as text under the settings in ValueFormatter's
 * public fields; both floating overloads share one template and differ only in the precision field
 * they pass.
 */
#include "interfaces/value_formatter.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "data_wrappers/number_text.h"

namespace common {

template <typename T>
std::string ValueFormatter::format_floating(T value, int32_t precision) const {
    if (std::isnan(value) && !nan_text.empty()) {
        return nan_text;
    }
    // Only positive infinity is above the largest finite value, so this test and the next one
    // catch the infinities; when the matching infinity text is empty they fall through to the
    // numeric formatting below.
    if (value > std::numeric_limits<T>::max() && !positive_infinity_text.empty()) {
        return positive_infinity_text;
    }
    if (value < -std::numeric_limits<T>::max() && !negative_infinity_text.empty()) {
        return negative_infinity_text;
    }
    if (precision < 0) {
        return vorn::data_wrappers::format_fixed(static_cast<double>(value));
    }
    // The classic locale keeps the text independent of the host program's locale.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    if (fixed) {
        text << std::fixed;
    }
    // Without `fixed` the precision counts significant digits, so 3.14159 with precision 3 gives
    // "3.14"; with `fixed` it counts decimals and gives "3.142".
    text << std::setprecision(precision) << static_cast<double>(value);
    return text.str();
}

std::string ValueFormatter::format(float value) const {
    return format_floating(value, float_precision);
}

std::string ValueFormatter::format(double value) const {
    return format_floating(value, double_precision);
}

std::string ValueFormatter::format(bool value) const {
    const std::string& text = value ? true_text : false_text;
    if (text.empty()) {
        return value ? "1" : "0";
    }
    return text;
}

std::string ValueFormatter::format(const std::string& value) const {
    return value.empty() ? empty_string_text : value;
}

}  // namespace common
