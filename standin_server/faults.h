// Faults the stand-in server injects on demand, chosen by request kind and
// occurrence, so that tests can drive a client through every failure it must
// survive.
//
// Thread-safe: rules may be added or cleared from a test thread while the
// server thread matches requests against them.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standin_server {

enum class FaultAction {
    no_reply,           // drop the request unprocessed and never answer it
    delay,              // handle the request, answer after `delay_ms`
    restart,            // forget every client, then handle the request
    wrong_kind,         // answer a reply of kind `reply_kind` instead: a simple one with `value` and
                        // `text`, or a well-formed reply of another content (RETURN_CONFIGS, RETURN_STATISTICS,
                        // RETURN_FIRST_CALLED_BLOCK, RETURN_NEXT_CALLED_BLOCK, RETURN_COMPLETED_BATCH)
    truncate,           // handle the request, send only the first `bytes` bytes of the reply
    wrong_identifier,   // handle the request, overwrite the reply's file identifier with `identifier`
    bad_request,        // answer BAD_REQUEST with `text` instead
    none_pending_lost,  // the sender's reads in flight are lost; answer NONE_PENDING with value 1
    not_ready,          // answer NOT_READY, take nothing (a later raw block: the read stays half received)
    multipart,          // handle the request, send the reply followed by a second frame
    // Well-formed, verifiable replies that are wrong (the request is handled):
    omit,               // leave out `field`: a called-block part (see frames::Defects), "kit_list"
                        // (RETURN_CONFIGS without any list) or "content" (any reply without its table)
    beyond_totals,      // the blocks carry more than the first block's total `field` says
    foreign_block,      // further called blocks name another `field`: read_tag, sub_tag or block_index
    unknown_read_tag,   // a returned read (the first of a batch) carries a read tag never sent
    zero_duration,      // returned reads carry no duration
    repeated_read_tag,  // a completed batch names its first read's tag twice
};

struct FaultRule {
    std::string kind;         // request kind name, or "*" for every kind
    uint32_t first = 1;       // first occurrence (1-based, counted from when the rule was added) that fires
    uint32_t times = 1;       // how many occurrences fire from `first` on; 0 means every later one
    FaultAction action = FaultAction::no_reply;
    uint32_t delay_ms = 0;
    std::string reply_kind;   // wrong_kind: a simple reply kind name, e.g. "NOT_READY"
    uint32_t value = 0;       // wrong_kind: value of that reply
    std::string text;         // wrong_kind, bad_request: text of that reply
    uint32_t bytes = 0;       // truncate: bytes kept; 0 keeps half the reply
    std::string identifier = "0015";  // wrong_identifier: the four characters written
    int64_t block_index = -1; // raw blocks and GET_NEXT_CALLED_BLOCK: only the block of this index counts; -1: any
    std::string field;        // omit, beyond_totals, foreign_block: which field
};

// Parses an action name ("no_reply", "delay", ...); empty when unknown.
std::optional<FaultAction> fault_action_from_name(const std::string& name);
// Whether the rule's `field` is one its action knows (any field for the actions that take none).
bool fault_field_known(const FaultRule& rule);

class FaultPlan {
public:
    void add(FaultRule rule);
    void clear();
    // Counts the request against every rule of its kind and returns the first
    // rule that fires for it, if any.
    // `block_index`: the raw block's index, or that of the called block a
    // GET_NEXT_CALLED_BLOCK fetches; -1 for other requests.
    std::optional<FaultRule> match(const std::string& kind, int64_t block_index = -1);

private:
    struct Entry {
        FaultRule rule;
        uint64_t seen = 0;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace standin_server
