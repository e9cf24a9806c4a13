#pragma once
// ReadRefused: the read buffer will not take a read whose tag it cannot track. The tag is the
// key of a read on its way to the server and back: the wire carries only 32 bits of it, and two
// reads under one tag would replace each other. The refused reads stay with the caller,
// unchanged.
//
// An ordinary exception value: safe to copy and to throw from any thread.

#include <cstdint>
#include <stdexcept>

namespace basecall_service {

class ReadRefused : public std::invalid_argument {
public:
    // The tag is above 2^32 - 1, so the server would track the read under another tag.
    static ReadRefused tag_too_wide(std::uint64_t read_tag);
    // A read under the tag is already held by the buffer (queued, submitted or finished and
    // not yet collected).
    static ReadRefused tag_in_use(std::uint64_t read_tag);
    // The tag is given to more than one read of the same list.
    static ReadRefused tag_repeated(std::uint64_t read_tag);

private:
    using std::invalid_argument::invalid_argument;
};

}  // namespace basecall_service
