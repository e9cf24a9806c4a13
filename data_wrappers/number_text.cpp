#include "data_wrappers/number_text.h"

#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <locale.h>

namespace vorn::data_wrappers {

std::string format_fixed(double value) {
    // A stream grows with the text (1e300 needs over 300 characters) and, imbued with the
    // classic locale, ignores the global C and C++ locales.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << value;
    return text.str();
}

float parse_float(const std::string& text) {
    // Made once and kept for the process: strtof_l reads it and never changes it.
    static const locale_t classic = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (classic == static_cast<locale_t>(nullptr)) {
        throw std::runtime_error("Could not create the C locale for reading numbers");
    }
    const char* const begin = text.c_str();
    char* end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const float value = strtof_l(begin, &end, classic);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    if (end == begin) {
        throw std::invalid_argument("parse_float: no number in '" + text + "'");
    }
    if (out_of_range) {
        throw std::out_of_range("parse_float: '" + text + "' is out of a float's range");
    }
    return value;
}

}  // namespace vorn::data_wrappers
