#pragma once
// HeldReadTags: how many read records the read buffer holds under each read tag, wherever they
// are (queued, submitted, sub-reads being filled or waiting for their parent, finished). A tag
// with a count is in use, and a new read under it is refused.
//
// No lock of its own: the read buffer uses it under its queue mutex.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace basecall_service {

class HeldReadTags {
public:
    // One more record under the tag.
    void add(std::uint64_t read_tag);
    // One record under the tag has left the buffer. REQUIRES: the tag has a count.
    void remove(std::uint64_t read_tag);
    bool contains(std::uint64_t read_tag) const;

private:
    std::unordered_map<std::uint64_t, std::size_t> m_counts;
};

}  // namespace basecall_service
