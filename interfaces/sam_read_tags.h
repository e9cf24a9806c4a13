#pragma once
// The read tags of a SAM record (qs, mx, ch, rn, st, f5, ns, ts, sm, sd, sv, du, dx), built
// from a read's metadata.

#include <string>

#include "interfaces/read_holder.h"

namespace interfaces::sam_text {

/// The read tags, TAB-separated, in their fixed order; never empty (dx is always written).
/// A tag's key that is present with another type than the tag needs raises the missing-key
/// std::out_of_range for that key; a Z-type value holding a TAB or line break raises
/// std::runtime_error naming the read.
std::string get_read_field_tags(const ReadHolder& read);

}  // namespace interfaces::sam_text
