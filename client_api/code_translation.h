#pragma once
// Translation of the engine's outcomes into the exported codes: the engine's connection status
// into the caller's, and the error code that ended a first connection attempt into a Result.
// Internal to the library. Pure functions: safe from any thread.

#include "basecall_client/client_status.h"
#include "basecall_client/connection_error.h"
#include "tavik/result_codes.h"

namespace tavik {

/// The status of the same number. Throws std::runtime_error
/// "unrecognised basecall_service::ClientStatus value" above 7.
ConnectionStatus to_connection_status(basecall_service::ClientStatus status);

/// The Result of the same name (no_error gives success). Throws std::runtime_error
/// "unrecognised ConnectionError value" above 12.
Result to_result(basecall_service::ConnectionError error);

}  // namespace tavik
