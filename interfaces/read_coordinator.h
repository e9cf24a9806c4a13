// ReadCoordinator: the shared book of a family of reads derived from one read by cloning or
// splitting. It hands out the family's sub tags (the read the family started from keeps 0, the
// derived reads get 1, 2, 3 ... in order of derivation) and gathers the family's completed reads
// until every one of them is back.
//
// Thread-safe: reads of one family may complete on different threads; every method holds the
// coordinator's mutex for its whole run (and passes a failure to lock it on as std::system_error).
// Always created with std::make_shared and held by every read of the family.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "interfaces/read_list.h"

namespace interfaces {

class ReadCoordinator {
public:
    // A family of one read (sub tag 0) of the given read tag, nothing completed.
    explicit ReadCoordinator(std::uint64_t read_tag);
    ReadCoordinator(const ReadCoordinator&) = delete;
    ReadCoordinator& operator=(const ReadCoordinator&) = delete;

    // The next sub tag; the family counts one more read.
    std::uint64_t add_sub_tag();

    // Records one completed read of the family, in completion order.
    // A read of another read tag breaks a contract ("Tried to complete read on the wrong
    // coordinator: ..."). Throws std::runtime_error "Tried to completed unexpected sub_tag: <read>,
    // #tags=<n>" for a sub tag not handed out, and "Tried to completed read twice: <read>" for a
    // sub tag already completed; the read is then destroyed with the argument.
    void complete_read(std::unique_ptr<ReadHolder> read);

    // When every read of the family has completed: replaces `reads` with them (destroying what
    // it held), empties the coordinator's list and returns true. Otherwise changes nothing and
    // returns false.
    bool get_all_reads(ReadList& reads);

private:
    std::mutex m_mutex;
    std::uint64_t m_next_sub_tag;
    ReadList m_completed_reads;
    std::uint64_t m_read_tag;
};

}  // namespace interfaces
