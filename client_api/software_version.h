#pragma once
// The software version text of this build: "7.2.15+" and a 9-character hexadecimal build
// identifier fixed when the library is configured. Internal to the library.

#include <string>

namespace apps {

/// The 16-character version text; the argument has no effect.
std::string application_version_string(bool full);

}  // namespace apps
