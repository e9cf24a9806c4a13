#include "client_api/software_version.h"

#ifndef TAVIK_BUILD_ID
#define TAVIK_BUILD_ID "000000000"
#endif

namespace apps {

namespace {
constexpr char SOFTWARE_VERSION_TEXT[] = "7.2.15+" TAVIK_BUILD_ID;
static_assert(sizeof(SOFTWARE_VERSION_TEXT) == 17, "the build identifier has 9 characters");
}  // namespace

std::string application_version_string(bool /*full*/) { return SOFTWARE_VERSION_TEXT; }

}  // namespace apps
