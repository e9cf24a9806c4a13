#include "common/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace vorn { namespace util {

int set_thread_name(const char* name) {
    // The kernel keeps 15 characters plus the terminator and rejects longer names outright.
    constexpr std::size_t max_length = 15;
    char truncated[max_length + 1] = {};
    std::strncpy(truncated, name, max_length);
    truncated[max_length] = '\0';
    return pthread_setname_np(pthread_self(), truncated);
}

}}  // namespace vorn::util
