// Optional per-read timing recorder that a read record may own. The system ships no
// implementation; a record without one ignores its events.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace common::diagnostics::timings {

enum class ReadEventId : std::uint16_t {};
enum class EventMode : std::uint8_t {};

using Timestamps = std::vector<std::chrono::steady_clock::time_point>;

class ReadEventRecorder {
public:
    virtual ~ReadEventRecorder() = default;
    // Records one timing event of the read.
    virtual void create_read_event(ReadEventId id, EventMode mode) = 0;
    virtual const Timestamps& get_timestamps() const = 0;
    // A copy, for a read that is cloned or split.
    virtual std::unique_ptr<ReadEventRecorder> clone() const = 0;

protected:
    ReadEventRecorder() = default;
    ReadEventRecorder(const ReadEventRecorder&) = default;
    ReadEventRecorder& operator=(const ReadEventRecorder&) = default;
};

}  // namespace common::diagnostics::timings
