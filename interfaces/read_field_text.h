#pragma once
// Text of a read's metadata values, whatever their stored type, and the display tag that names
// a read within its family of derived reads. These are the bodies of
// ReadHolder::get_by_name and ReadHolder::get_display_tag.
//
// Stateless; thread-safe for metadata that no other thread writes.

#include <cstdint>
#include <string>
#include <utility>

#include "data_wrappers/metadata.h"

namespace interfaces::read_field_text {

/// The value under `name` as text with the default formatter: strings as stored, booleans
/// "TRUE"/"FALSE", floating-point values "%f" with NaN and infinities "0", integers in decimal.
/// An absent key gives the empty text, a value of none of the twelve kinds "unsupported_type".
std::string value_text(const vorn::data_wrappers::Metadata& metadata, const std::string& name);

/// "read <read tag> : <sub tag>".
std::string display_tag(const std::pair<uint64_t, uint64_t>& tags);

}  // namespace interfaces::read_field_text
