#include "data_wrappers/number_text.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace vorn::data_wrappers {

std::string format_fixed(double value) {
    // A stream grows with the text (1e300 needs over 300 characters) and, imbued with the
    // classic locale, ignores the global C and C++ locales.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(6) << value;
    return text.str();
}

}  // namespace vorn::data_wrappers
