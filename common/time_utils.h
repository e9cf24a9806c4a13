#pragma once
// Race-free conversions of time_t to calendar time, and the local date and time as text.
// The two conversions share one process-wide mutex around the C library's shared buffer.

#include <ctime>
#include <string>

namespace common {

/// UTC calendar time of *time. Safe from any thread.
std::tm gmtimeThreadsafe(const std::time_t* time);
/// Local calendar time of *time. Safe from any thread.
std::tm localtimeThreadsafe(const std::time_t* time);

/// Local date and time now as "YYYY-MM-DD hh:mm:ss.mmm".
std::string currentDateTime();

}  // namespace common
