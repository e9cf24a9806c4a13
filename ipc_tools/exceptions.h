#pragma once
// Transport failures raised by the request broker (and, for InvalidResponse, by the one-shot
// server queries). Each carries only its text; callers tell the kinds apart by type, so the
// four types are deliberately unrelated apart from std::runtime_error.

#include <stdexcept>
#include <string>

namespace ipc_tools {

/// No usable reply arrived in time, or the server no longer recognises the client (which the
/// engine treats like a restarted server and answers by reconnecting).
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The server rejected the request (BAD_REQUEST); the text quotes the server's reason.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The reply could not be interpreted: another protocol, a frame that fails verification,
/// an unknown kind or a multipart reply.
class BadReply : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The reply is well formed but of a kind the request does not allow.
class InvalidResponse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ipc_tools
