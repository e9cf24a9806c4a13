#pragma once
// The software version of this build: its three numbers, and its text, "7.2.15+" and a
// 9-character hexadecimal build identifier fixed when the library is configured. The numbers
// come from the project's version, which the installed package carries too. Internal to the
// library.

#include <cstdint>
#include <string>

namespace apps {

struct VersionNumbers {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t patch;
};

/// The three numbers of the software version.
VersionNumbers application_version_numbers();

/// The 16-character version text; the argument has no effect.
std::string application_version_string(bool full);

}  // namespace apps
