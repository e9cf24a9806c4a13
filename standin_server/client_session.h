// What the stand-in server keeps for one registered client: what it asked for
// at CONNECT, its reads being received, its reads ready to return and the
// called blocks of a multi-block result being fetched.
// Owned and used by `StandinProtocol` under its lock only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "standin_server/connection_text.h"
#include "standin_server/read_result.h"
#include "standin_server/reply_frames.h"
#include "standin_server/request_log.h"
#include "standin_server/result_maker.h"

namespace standin_server {

// Reads that complete together: one read sent alone, or the reads of one batch.
struct ReadyUnit {
    std::vector<ReceivedRead> reads;
    bool batch = false;
    Clock::time_point ready_at;
};

struct ClientSession {
    uint64_t serial = 0;               // registration order, for the statistics
    std::string connection_id;
    ConnectionRequest request;
    uint32_t priority = 0;
    ResultContext context;             // resolved at CONNECT; event and state flags set per pull
    bool read_splitting = false;
    uint32_t reads_in = 0;
    uint32_t reads_out = 0;
    std::map<uint32_t, ReceivedRead> receiving;  // by read tag: first block accepted, further blocks expected
    std::deque<ReadyUnit> ready;
    std::deque<ReadResult> outbox;     // results of one pulled read: its sub-reads, then the read itself
    std::deque<frames::Frame> in_transit;  // further called blocks of the result being fetched
    uint32_t in_transit_tag = 0;
    std::string in_transit_strand;     // what GET_NEXT_CALLED_BLOCK must quote: the read tag and strand id
    uint32_t next_called_index = 0;    // index of the next further block
    std::chrono::milliseconds timeout{0};  // forgotten after this long without a request; 0: never
    Clock::time_point last_request;
    uint64_t draws = 0;                // draws of the shuffled completion order so far
    std::map<std::pair<std::string, int32_t>, std::string> last_strand;  // by (run id, channel): duplex pairing

    std::size_t reads_held() const {
        std::size_t held = receiving.size() + (outbox.empty() ? 0 : 1);
        for (const ReadyUnit& unit : ready) {
            held += unit.reads.size();
        }
        return held;
    }
    bool holds_tag(uint32_t tag) const {
        if (receiving.count(tag) != 0) {
            return true;
        }
        for (const ReadyUnit& unit : ready) {
            for (const ReceivedRead& read : unit.reads) {
                if (read.identity.read_tag == tag) {
                    return true;
                }
            }
        }
        return false;
    }
};

}  // namespace standin_server
