/*
 * Stores the three version numbers with their dotted text, e.g. 2, 10 and 0 give "2.10.0".
 */
#include "tavik/version_tag.h"

namespace tavik {

VersionTag::VersionTag(std::int32_t major_number, std::int32_t minor_number, std::int32_t patch_number)
    : major(major_number),
      minor(minor_number),
      patch(patch_number),
      text(std::to_string(major_number) + "." + std::to_string(minor_number) + "." +
           std::to_string(patch_number)) {}

}  // namespace tavik
