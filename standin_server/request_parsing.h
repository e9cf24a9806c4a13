// Reading one request frame: verification and classification into the
// request kind the stand-in server dispatches on. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace standin_server {

// A verified request. The table pointers point into the frame.
struct IncomingRequest {
    std::string kind;            // e.g. "LOAD_CONFIG", "PASS_FIRST_RAW_BLOCK"; "UNREADABLE" when not a message
    std::string connection_id;
    uint32_t value = 0;          // simple requests: their value; batches: the number of reads
    std::string text;            // simple requests: their text
    uint32_t read_tag = 0;       // blocks: their read tag; batches: the first read's
    uint32_t block_index = 0;    // blocks: their index
    const tavik_ipc::ReadBlockData* block = nullptr;
    const tavik_ipc::ReadBatchData* batch = nullptr;
};

struct ParsedRequest {
    IncomingRequest request;
    std::string error;  // why the frame cannot be served; empty when it can
};

// `data` must be aligned for the verifier and outlive the result.
ParsedRequest parse_request(const uint8_t* data, std::size_t size);

}  // namespace standin_server
