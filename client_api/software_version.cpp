#include "client_api/software_version.h"

#ifndef TAVIK_BUILD_ID
#define TAVIK_BUILD_ID "000000000"
#endif
// The build gives the version (client_api/CMakeLists.txt); no number is written here twice.
#if !defined(TAVIK_VERSION_MAJOR) || !defined(TAVIK_VERSION_MINOR) || !defined(TAVIK_VERSION_PATCH) || \
    !defined(TAVIK_VERSION_TEXT)
#error "the build defines the software version"
#endif

namespace apps {

namespace {
constexpr char SOFTWARE_VERSION_TEXT[] = TAVIK_VERSION_TEXT "+" TAVIK_BUILD_ID;
static_assert(sizeof(SOFTWARE_VERSION_TEXT) == 17, "the build identifier has 9 characters");
}  // namespace

VersionNumbers application_version_numbers() {
    return VersionNumbers{TAVIK_VERSION_MAJOR, TAVIK_VERSION_MINOR, TAVIK_VERSION_PATCH};
}

std::string application_version_string(bool /*full*/) { return SOFTWARE_VERSION_TEXT; }

}  // namespace apps
