#pragma once
// Decoding one called read returned by the basecall server into the client's read record: the
// read-level and first-block metadata, the classification and alignment results, and the
// per-read arrays assembled from the first block and the further blocks fetched with
// GET_NEXT_CALLED_BLOCK. Everything the server sends is checked before it is used: absent
// parts read as empty, counts must agree with what was sent, and a further block must be the
// next block of the same read.
//
// A read whose decode fails is left exactly as it was: the results are gathered apart and
// handed to the record (or to a new sub-read record) only once everything is decoded. A
// completed batch decodes all its reads apart first and writes them only when every one has
// decoded, so that a batch cut short leaves all of its reads as they were passed.
//
// Runs on the engine's worker thread; the read buffer locks itself, the record is written
// without its lock (only the worker touches submitted reads).

#include <functional>
#include <string>

#include "basecall_client/error_state.h"
#include "basecall_client/read_buffer.h"
#include "interfaces/read_holder.h"
#include "ipc_tools/message.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

/// What a pull asked the server for, and the connection it runs on.
struct CalledReadSettings {
    bool disable_events = false;   // no moves, traces or base modifications are taken
    bool pull_state_data = false;  // state data is taken
    const std::string& connection_id;
};

/// One request/reply exchange for a further block: true with `reply` filled, or false with the
/// failure in `error`.
using NextBlockExchange =
    std::function<bool(ipc_tools::Message& request, ipc_tools::Message& reply, ErrorState& error)>;

/// Decodes the called read whose first block is `block` (verified) apart from its record, into
/// `result`: for a read, its read and sub tag, the whole metadata it is to have and the datasets
/// it is to gain; for a sub-read (sub tag other than 0), the whole new sub-read record. The
/// submitted read and the buffer are left as they were. True on success, else false with the
/// reason in `error_state`, as decode_called_read.
bool decode_called_result(ReadBuffer& buffer, const tavik_ipc::ReadBlockData& block,
                          const CalledReadSettings& settings, const NextBlockExchange& next_block,
                          interfaces::ReadHolder& result, ErrorState& error_state);

/// Writes a result of decode_called_result into its record: the submitted read takes its
/// metadata and gains the datasets it lacks; a sub-read is handed to `buffer` as a sub-read
/// being filled. Answers the record. REQUIRES: the read of `result` is still submitted.
interfaces::ReadHolder* write_called_result(ReadBuffer& buffer, interfaces::ReadHolder& result);

/// Decodes the called read whose first block is `block` (verified) into the submitted read of
/// its read tag or, for a sub tag other than 0, into a new sub-read record that `buffer` then
/// holds. Answers that record, or null with the reason in `error_state`:
///   bad_reply: the read tag is not submitted, a genome name is too long, or the blocks
///     disagree with their own counts or the first block's totals (or the trace kind changes);
///   failed: no duration;
///   invalid_response: a further block's reply is of another kind or not the next block of
///     the same read;
///   the exchange's error when a further block cannot be fetched.
/// Allocation failures leave as exceptions, also with the read unchanged.
interfaces::ReadHolder* decode_called_read(ReadBuffer& buffer, const tavik_ipc::ReadBlockData& block,
                                           const CalledReadSettings& settings, const NextBlockExchange& next_block,
                                           ErrorState& error_state);

}  // namespace basecall_service
