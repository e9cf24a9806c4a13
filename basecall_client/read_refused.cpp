/*
 * Builds the three refusals of the read buffer; because the inherited constructor is private,
 * these factories are the only way to make a ReadRefused from a message.
 */
#include "basecall_client/read_refused.h"

#include <string>

namespace basecall_service {

ReadRefused ReadRefused::tag_too_wide(std::uint64_t read_tag) {
    // std::to_string prints the tag in decimal, so a too-wide tag of 2^32 appears as 4294967296 in
    // the text.
    return ReadRefused("Read tag " + std::to_string(read_tag) +
                       " does not fit in the 32 bits the server tracks reads by; the read is refused.");
}

ReadRefused ReadRefused::tag_in_use(std::uint64_t read_tag) {
    return ReadRefused("Read tag " + std::to_string(read_tag) +
                       " is already held by the client; the read is refused.");
}

ReadRefused ReadRefused::tag_repeated(std::uint64_t read_tag) {
    return ReadRefused("Read tag " + std::to_string(read_tag) +
                       " is given to more than one read of the list; the reads are refused.");
}

}  // namespace basecall_service
