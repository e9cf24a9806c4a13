#pragma once
// The record of a sub-read that the server split off a submitted read: a copy of the parent's
// tag, priority, metadata and datasets (owned buffers copied, foreign ones shared) with the
// parent's shared handle, under its own sub tag, without a read coordinator or event recorder.
//
// Pure function; the parent is only read and belongs to the calling thread.

#include <cstdint>

#include "interfaces/read_holder.h"

namespace basecall_service {

interfaces::ReadHolder make_sub_read(const interfaces::ReadHolder& parent, std::uint64_t sub_tag);

}  // namespace basecall_service
