/*
 * Accepts a text only when each of its bytes lies in the portable file-name set.
 */
#include "common/portable_filename.h"

#include <algorithm>

namespace common {

namespace {

// Plain ASCII byte ranges with no locale or character-class call, so the result never depends on
// the locale.
bool is_portable_filename_character(char character) {
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
           (character >= '0' && character <= '9') || character == '.' || character == '_' || character == '-';
}

}  // namespace

bool is_portable_filename_part(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_portable_filename_character);
}

}  // namespace common
