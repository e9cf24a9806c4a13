/*
 * Implements the read record's lifetime and helpers. Construction sets defaults, and the move
 * swaps fields so the target's old contents end up in the source and are released there. Event
 * recording becomes a no-op without a recorder and falls back to one shared empty time-stamp list.
 * Cloning and splitting are delegated to the sub-read functions, and mean_qscore is recomputed
 * from the quality string.
 */
#include "interfaces/read_holder.h"

#include <cstddef>
#include <utility>

#include "common/never_destroyed.h"
#include "interfaces/mean_qscore.h"
#include "interfaces/sub_reads.h"

namespace interfaces {

namespace {
// Never destroyed: reads may still be handled by threads running while exit destroys the
// static objects.
const common::diagnostics::timings::Timestamps& empty_timestamps() {
    static const common::NeverDestroyed<common::diagnostics::timings::Timestamps> timestamps;
    return timestamps.get();
}
}  // namespace

// Bound once during static initialisation, so every record without a recorder returns the same
// list object.
const common::diagnostics::timings::Timestamps& EMPTY_TIMESTAMPS = empty_timestamps();

ReadHolder::ReadHolder() : read_tag(0), priority(ReadPriority::medium), sub_tag(0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    // Compile-time checks that the members lie in declaration order with read_tag first;
    // reordering the fields breaks the build.
    static_assert(offsetof(ReadHolder, read_tag) == 0);
    static_assert(offsetof(ReadHolder, priority) > offsetof(ReadHolder, read_tag));
    static_assert(offsetof(ReadHolder, metadata) > offsetof(ReadHolder, priority));
    static_assert(offsetof(ReadHolder, datasets) > offsetof(ReadHolder, metadata));
    static_assert(offsetof(ReadHolder, coordinator) > offsetof(ReadHolder, datasets));
    static_assert(offsetof(ReadHolder, sub_tag) > offsetof(ReadHolder, coordinator));
    static_assert(offsetof(ReadHolder, shared_handle) > offsetof(ReadHolder, sub_tag));
    static_assert(offsetof(ReadHolder, event_recorder) > offsetof(ReadHolder, shared_handle));
#pragma GCC diagnostic pop
}

// Delegating to the default constructor first gives the swaps in the assignment well-defined
// default values to hand back to other.
ReadHolder::ReadHolder(ReadHolder&& other) noexcept : ReadHolder() { *this = std::move(other); }

ReadHolder& ReadHolder::operator=(ReadHolder&& other) noexcept {
    // A self-move returns early; otherwise the swaps followed by other.clear() would empty this
    // very record.
    if (this == &other) {
        return *this;
    }
    read_tag = other.read_tag;
    priority = other.priority;
    sub_tag = other.sub_tag;
    metadata.swap(other.metadata);
    datasets.swap(other.datasets);
    coordinator.swap(other.coordinator);
    shared_handle.swap(other.shared_handle);
    event_recorder.swap(other.event_recorder);
    // What this record held before now sits in other and is released here.
    other.clear();
    // clear() keeps the shared handle and the recorder, so they are reset explicitly to leave
    // other without them.
    other.shared_handle.reset();
    other.event_recorder.reset();
    return *this;
}

ReadHolder::~ReadHolder() = default;

void ReadHolder::clear() {
    read_tag = 0;
    priority = ReadPriority::medium;
    sub_tag = 0;
    metadata.clear();
    datasets.clear();
    coordinator.reset();
}

void ReadHolder::set_event_recorder(std::unique_ptr<common::diagnostics::timings::ReadEventRecorder> recorder) {
    event_recorder = std::move(recorder);
}

void ReadHolder::create_read_event(common::diagnostics::timings::ReadEventId id,
                                   common::diagnostics::timings::EventMode mode) {
    if (event_recorder) {
        event_recorder->create_read_event(id, mode);
    }
}

const common::diagnostics::timings::Timestamps& ReadHolder::get_timestamps() const {
    return event_recorder ? event_recorder->get_timestamps() : EMPTY_TIMESTAMPS;
}

ReadHolder ReadHolder::clone() { return clone_read(*this); }

ReadHolder ReadHolder::split_at(std::uint64_t position) { return split_read(*this, position); }

void ReadHolder::recalculate_mean_qscore() {
    const auto it = datasets.find(dataset::qstring);
    if (it == datasets.end()) {
        return;
    }
    const std::string& qstring = it->second.get_string();
    float* value = nullptr;
    // Each extract starts from a null pointer; an absent or non-float key leaves the default, e.g.
    // no qscore_scale gives a scale of 1.
    const float shift = metadata.extract("qscore_shift", value) ? *value : 0.0F;
    value = nullptr;
    const float scale = metadata.extract("qscore_scale", value) ? *value : 1.0F;
    metadata.insert("mean_qscore", mean_qscore(qstring, shift, scale));
}

}  // namespace interfaces
