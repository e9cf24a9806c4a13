/*
 * Renders an ErrorState as its bracketed code name, a blank and the message, both as a string and
 * onto a stream.
 */
#include "basecall_client/error_state.h"

namespace basecall_service {

std::string to_string(const ErrorState& error_state) {
    return "[" + to_string(error_state.code) + "] " + error_state.message;
}

std::ostream& operator<<(std::ostream& out, const ErrorState& error_state) {
    return out << to_string(error_state);
}

}  // namespace basecall_service
