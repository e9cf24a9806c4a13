// ReadHolder: the in-memory record of one read on its whole way through the system. The caller
// fills it with a raw signal and metadata, the engine queues it, sends it and writes the called
// results into the same record, and hands it back.
//
// Move-only (copies of reads are made explicitly by the sub-read operations). No lock: a record
// belongs to one thread at a time and passes between threads only by being moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "data_wrappers/metadata.h"
#include "interfaces/dataset.h"
#include "interfaces/read_event_recorder.h"
#include "interfaces/read_priority.h"

namespace interfaces {

// Coordinates a family of reads derived from one read; shared by every read of the family.
class ReadCoordinator;

// Empty recorder time stamps, returned for a record without a recorder; never destroyed.
extern const common::diagnostics::timings::Timestamps& EMPTY_TIMESTAMPS;

struct ReadHolder {
    // Tag 0, priority medium, sub tag 0, nothing else.
    ReadHolder();
    ReadHolder(const ReadHolder&) = delete;
    ReadHolder& operator=(const ReadHolder&) = delete;
    // The target takes everything; the source is left cleared, without shared handle or recorder.
    ReadHolder(ReadHolder&& other) noexcept;
    ReadHolder& operator=(ReadHolder&& other) noexcept;
    ~ReadHolder();

    // Resets tag, priority and sub tag, empties metadata and datasets and drops the coordinator.
    // The shared handle and the event recorder stay.
    void clear();

    // Installs a recorder, destroying the previous one.
    void set_event_recorder(std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> recorder);
    // Passes the event to the recorder; without one, does nothing.
    void create_read_event(common::diagnostics::timings::ReadEventId id,
                           common::diagnostics::timings::EventMode mode);
    // The recorder's time stamps, or EMPTY_TIMESTAMPS without a recorder.
    const common::diagnostics::timings::Timestamps& get_timestamps() const;

    // A copy of this read as a new member of its family, with the index-0 derived id; see
    // clone_read in sub_reads.h for the details and errors.
    ReadHolder clone();
    // Cuts this read at a base position: this read keeps the bases before it, the returned one
    // (a new member of the family) holds the rest; see split_read in sub_reads.h.
    ReadHolder split_at(std::uint64_t position);
    // Recomputes the float "mean_qscore" from the quality string with the float "qscore_shift"
    // (0 when absent) and "qscore_scale" (1 when absent); see mean_qscore.h. Without a quality
    // string nothing changes. Throws std::runtime_error "Data does not view string data." when
    // the qstring dataset is not a string.
    void recalculate_mean_qscore();

    // Defined with the read field texts: the metadata value of a name as text (empty when
    // absent), and the text naming a read within its family ("read <tag> : <sub tag>").
    std::string get_by_name(const std::string& name) const;
    static std::string get_display_tag(const std::pair<std::uint64_t, std::uint64_t>& tags);

    std::uint64_t read_tag;
    ReadPriority priority;
    vorn::data_wrappers::Metadata metadata;
    DatasetMap datasets;
    std::shared_ptr<ReadCoordinator> coordinator;
    // Index of the read within its family of derived reads; 0 for a read not derived from another.
    std::uint64_t sub_tag;
    // Shared with every read derived from this one; never looked into.
    std::shared_ptr<void> shared_handle;
    std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> event_recorder;
};

}  // namespace interfaces
