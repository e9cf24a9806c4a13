#include "common/time_utils.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#include "common/process/fork_held_mutexes.h"
#include "common/never_destroyed.h"
#include "common/string_utils.h"

namespace common {

namespace {

// Guards the single result buffer that gmtime and localtime share. Never destroyed: threads
// still converting times while exit destroys the static objects keep a working lock. Held
// across forks: a child forked while another thread converts a time gets it free. Made as the
// library loads rather than at first use, which a fork could catch half done.
struct TimeLock {
    TimeLock() { hold_across_forks(mutex); }
    std::mutex mutex;
};

NeverDestroyed<TimeLock> g_time_lock;

std::mutex& time_mutex() { return g_time_lock.get().mutex; }

template <typename Convert>
std::tm convert_locked(const std::time_t* time, Convert convert) {
    std::lock_guard<std::mutex> lock(time_mutex());
    const std::tm* result = convert(time);
    if (result == nullptr) {
        throw std::runtime_error("time value out of the calendar range");
    }
    return *result;
}
}  // namespace

std::tm gmtimeThreadsafe(const std::time_t* time) { return convert_locked(time, [](const std::time_t* t) { return std::gmtime(t); }); }

std::tm localtimeThreadsafe(const std::time_t* time) {
    return convert_locked(time, [](const std::time_t* t) { return std::localtime(t); });
}

std::string currentDateTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
    const std::time_t whole_seconds = static_cast<std::time_t>(seconds.count());
    const auto local = localtimeThreadsafe(&whole_seconds);
    return Sprintf("%04u-%02u-%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(local.tm_year + 1900),
                   static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                   static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                   static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(nanoseconds.count() / 1000000));
}

}  // namespace common
