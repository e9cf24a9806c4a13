#pragma once
// Copying a vector received from the server into a buffer sized from the read's totals. The
// server's counts are promises: a copy goes ahead only when the vector holds exactly the number
// of elements its block announces and they fit in the buffer, so no count from the server can
// make a copy read past what it sent or write past what was sized.
//
// Pure functions; the buffer belongs to the calling thread.

#include <cstdint>
#include <cstring>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "basecall_client/received_fields.h"

namespace basecall_service {

/// Copies `source` (absent counts as empty) into `destination` from element `offset` on. True
/// when it held exactly `expected` elements and they fit; otherwise false, nothing copied.
template <typename Source, typename Destination>
bool copy_exactly(const flatbuffers::Vector<Source>* source, std::uint64_t expected,
                  std::vector<Destination>& destination, std::uint64_t offset) {
    static_assert(sizeof(Source) == sizeof(Destination), "element sizes must match");
    const std::uint64_t count = count_of(source);
    if (count != expected || offset > destination.size() || count > destination.size() - offset) {
        return false;
    }
    if (count != 0) {
        // Byte copy: the wire is little-endian like the hosts we build for, and the source may
        // sit at any alignment inside the frame.
        std::memcpy(destination.data() + offset, source->Data(), count * sizeof(Source));
    }
    return true;
}

/// Appends `source` (absent counts as empty) to `destination`. True when the result holds at
/// most `limit` elements; otherwise false, nothing appended.
template <typename Source, typename Destination>
bool append_within(const flatbuffers::Vector<Source>* source, std::vector<Destination>& destination,
                   std::uint64_t limit) {
    static_assert(sizeof(Source) == sizeof(Destination), "element sizes must match");
    const std::uint64_t count = count_of(source);
    if (destination.size() > limit || count > limit - destination.size()) {
        return false;
    }
    if (count != 0) {
        const std::size_t end = destination.size();
        destination.resize(end + count);
        std::memcpy(destination.data() + end, source->Data(), count * sizeof(Source));
    }
    return true;
}

}  // namespace basecall_service
