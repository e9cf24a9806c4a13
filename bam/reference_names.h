// Resolving reference names of SAM records against a reference list, both ways.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bam/bam_record.h"

namespace vorn::bam::util::internal {

// Index of the first reference named `name`, or -1.
int32_t get_ref_index(const std::vector<RefSeq>& refs, const std::string& name);

// The name of reference `id`: "*" for -1. Returns false, leaving `name` unchanged, for another
// negative id or one at or beyond the list's size.
bool get_ref_name(const std::vector<RefSeq>& refs, int32_t id, std::string& name);

}  // namespace vorn::bam::util::internal
