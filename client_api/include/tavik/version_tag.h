#pragma once
// A version as three numbers and a text; the text is "major.minor.patch" unless its maker
// replaced it (the software version carries a build identifier).
//
// A plain value.

#include <cstdint>
#include <string>

#include "tavik/export.h"

namespace tavik {

struct TAVIK_EXPORT VersionTag {
    /// `text` becomes the three numbers in decimal joined by "." (negatives with "-").
    VersionTag(std::int32_t major, std::int32_t minor, std::int32_t patch);

    std::int32_t major;
    std::int32_t minor;
    std::int32_t patch;
    std::string text;
};

}  // namespace tavik
