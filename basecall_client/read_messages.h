#pragma once
// Read messages: a read cut into block messages (PASS_FIRST_RAW_BLOCK, then
// PASS_NEXT_RAW_BLOCK), or short reads packed whole into one PASS_READ_BATCH message, each a
// finished ipc_tools::Message ready to be sent on the connection named by its id.
//
// Pure functions: safe from any thread as long as each read is used by one thread at a time.
// None of them changes the reads. Each read's samples are copied once, straight into a builder
// sized up front, whose buffer becomes the message frame without a further copy.

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"

namespace basecall_service {

// The block messages of one read in block order: "duration" samples cut into blocks of
// `block_size` samples, the last one holding the rest. A read of 0 samples has no block.
// REQUIRES: block_size > 0. Throws std::out_of_range naming "duration" when it is missing or
// not uint64, and whatever append_read_block_data throws; no message is kept then.
std::vector<ipc_tools::Message> make_read_block_messages(const interfaces::ReadHolder& read,
                                                         std::uint64_t block_size,
                                                         const std::string& connection_id);

// One batch message holding every read whole, in order. Throws as make_read_block_messages.
ipc_tools::Message make_read_batch_message(const std::vector<interfaces::ReadHolder>& reads,
                                           const std::string& connection_id);

}  // namespace basecall_service
