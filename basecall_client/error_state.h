#pragma once
// The outcome of an engine step: a ConnectionError code with its message. Steps answer a
// success flag and keep one of these for the caller; the status machine keeps the last one
// that put the connection into error.
//
// A plain value, copied freely; the functions are pure and safe from any thread.

#include "basecall_client/connection_error.h"

#include <ostream>
#include <string>

namespace basecall_service {

struct ErrorState {
    ConnectionError code = ConnectionError::no_error;
    std::string message;
};

inline bool operator==(const ErrorState& a, const ErrorState& b) {
    return a.code == b.code && a.message == b.message;
}
inline bool operator!=(const ErrorState& a, const ErrorState& b) { return !(a == b); }

/// "[" + code name + "] " + message; the bracket and blank are written even for an empty
/// message ("[no_error] "). Throws std::runtime_error for a code outside the enum.
std::string to_string(const ErrorState& error_state);

/// Writes to_string(error_state); throws as to_string does.
std::ostream& operator<<(std::ostream& out, const ErrorState& error_state);

}  // namespace basecall_service
