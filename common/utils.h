#pragma once
// The toolkit of small helpers: paths, text, times, and the process's own name.

#include <string>

#include "common/path_utils.h"
#include "common/string_utils.h"
#include "common/time_utils.h"

namespace common {

/// The process-wide application name, fixed by the first call: `name` when given, otherwise the
/// process name. A later, different non-null name is a contract violation.
const std::string& app_name(const char* name = nullptr);

}  // namespace common
