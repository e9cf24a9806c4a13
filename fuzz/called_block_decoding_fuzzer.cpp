// Fuzzes the decoding of a called read: the first returned block and the replies to the
// further-block requests come from the input, a stub answers the requests, and a submitted read
// of fixed length waits under the first block's read tag. Whatever the counts, totals and
// tables claim, the decode must either succeed or end in an error state, never read past a
// frame, write past a buffer or allocate by a count the read's length does not bound; a decoded
// read must render as SAM records.
//
// Input: one flags byte (bit 0: no events, bit 1: state data), then frames, each a 2-byte
// little-endian length and that many bytes; the first frame is the first block, the others the
// replies in order (a frame that does not verify answers as an empty reply; with none left the
// exchange fails).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "basecall_client/called_block_decoding.h"
#include "basecall_client/read_buffer.h"
#include "interfaces/read_alignment_helper.h"
#include "ipc_tools/message.h"

namespace {

using basecall_service::ErrorState;

constexpr std::uint64_t SAMPLES = 4000;
constexpr std::uint64_t MODEL_STRIDE = 5;

struct Input {
    bool disable_events = false;
    bool pull_state_data = false;
    std::vector<std::vector<std::uint8_t>> frames;
};

Input split(const std::uint8_t* data, std::size_t size) {
    Input input;
    if (size == 0) {
        return input;
    }
    input.disable_events = (data[0] & 1) != 0;
    input.pull_state_data = (data[0] & 2) != 0;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t length = data[at] | (static_cast<std::size_t>(data[at + 1]) << 8);
        at += 2;
        const std::size_t end = at + length <= size ? at + length : size;
        input.frames.emplace_back(data + at, data + end);
        at = end;
    }
    return input;
}

ipc_tools::Message message_of(const std::vector<std::uint8_t>& frame) {
    try {
        return ipc_tools::Message(zmq::message_t(frame.data(), frame.size()));
    } catch (const std::runtime_error&) {
        return ipc_tools::Message();
    }
}

interfaces::ReadHolder submitted_read(std::uint64_t read_tag) {
    interfaces::ReadHolder read;
    read.read_tag = read_tag;
    std::vector<std::int16_t> signal(SAMPLES);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<std::int16_t>(i * 37);
    }
    read.datasets.emplace(dataset::raw_data, vorn::data_wrappers::DataView(signal, true));
    read.metadata.emplace("read_id", std::string("fuzz-read"));
    read.metadata.emplace("strand_id", std::string("fuzz-read"));
    read.metadata.emplace("duration", static_cast<unsigned long>(SAMPLES));
    read.metadata.emplace("model_stride", static_cast<unsigned long>(MODEL_STRIDE));
    read.metadata.emplace("daq_offset", 4.0f);
    read.metadata.emplace("daq_scaling", 0.5f);
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = split(data, size);
    if (input.frames.empty()) {
        return 0;
    }
    const ipc_tools::Message first = message_of(input.frames[0]);
    if (first.empty()) {
        return 0;
    }
    const auto* block = first.get_message_data()->content_as_ReadBlockData();
    if (block == nullptr) {
        return 0;
    }

    basecall_service::ReadBuffer buffer;
    buffer.set_max_input_queue_size(1);
    interfaces::ReadHolder read = submitted_read(block->read_tag());
    if (!buffer.queue_read(read, 0)) {
        return 0;
    }
    buffer.reads_submitted();

    std::size_t next = 1;
    const basecall_service::NextBlockExchange exchange = [&](ipc_tools::Message&, ipc_tools::Message& reply,
                                                             ErrorState& error) {
        if (next == input.frames.size()) {
            error = {basecall_service::ConnectionError::timed_out, "no reply"};
            return false;
        }
        reply = message_of(input.frames[next++]);
        return true;
    };
    const std::string connection_id = "fuzz";
    const basecall_service::CalledReadSettings settings{input.disable_events, input.pull_state_data, connection_id};
    ErrorState error;
    const interfaces::ReadHolder* decoded = basecall_service::decode_called_read(buffer, *block, settings, exchange, error);
    if (decoded == nullptr) {
        if (error.code == basecall_service::ConnectionError::no_error) {
            __builtin_trap();  // a failure must say why
        }
        return 0;
    }
    try {
        const auto records = interfaces::ReadAlignmentHelper::extract_sam_and_bed_lines_from_read_holder(*decoded, 0, true);
        volatile std::size_t total = 0;
        for (const auto& record : records) {
            total = total + record.sam_line.size();
        }
    } catch (const std::exception&) {
        // Records that cannot be well-formed SAM are refused by design.
    }
    return 0;
}
