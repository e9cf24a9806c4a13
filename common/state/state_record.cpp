#include "common/state/state_record.h"

#include <stdexcept>

namespace common::diagnostics::state {

void throw_invalid_state_value(const boost::any& value) {
    const char* type_name = value.type().name();
    if (*type_name == '*') {
        ++type_name;  // some platforms mark unique type names with a leading '*'
    }
    throw std::runtime_error(std::string("invalid type held as state record value: ") + type_name);
}

}  // namespace common::diagnostics::state
