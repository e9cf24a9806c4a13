#pragma once
// The toolkit of small helpers: paths, text, times, the process's own name, and the division of
// a run of items into overlapping chunks.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/path_utils.h"
#include "common/string_utils.h"
#include "common/time_utils.h"

namespace common {

/// The process-wide application name, fixed by the first call: `name` when given, otherwise the
/// process name. A later, different non-null name is a contract violation.
const std::string& app_name(const char* name = nullptr);

}  // namespace common

namespace common {

/// An inclusive range of item indices (first, last).
using Chunk = std::pair<uint64_t, uint64_t>;

/// Number of chunks of at most chunk_size items, neighbours sharing `overlap` items, that
/// cover `total` items: 0 for no item, 1 when they fit one chunk.
/// REQUIRES: chunk_size > overlap whenever total > chunk_size.
uint64_t count_chunks(uint64_t total, uint64_t chunk_size, uint64_t overlap);

/// The chunks counted by count_chunks, as even as possible, the longer ones first; the first
/// starts at 0 and the last ends at total - 1. Same requirement as count_chunks.
std::vector<Chunk> distribute_chunks(uint64_t total, uint64_t chunk_size, uint64_t overlap);

}  // namespace common
