#pragma once
// Where an engine client ends. Destroying an engine joins its threads, among them the notifier
// on which its client's state-change handler runs, and that notifier may be waiting for a call of
// that handler in progress (a client's calls run one at a time). So an engine must never end on a
// thread that runs a handler call of its own client: a handler that reconnects or destroys its
// client, or merely holds the last copy of an engine when it returns from a call into its client,
// would wait for itself. Such engines end on the process's one "engine_release" thread instead,
// which is never destroyed: nothing at exit waits for it, nor for a handler call it may be waiting
// for.
//
// Thread-safety: may be used from any thread.

#include <memory>

#include "basecall_client/basecall_client.h"
#include "client_api/handler_calls.h"

namespace tavik {

/// Shares `engine`, whose handler calls go through `calls`, so that whoever drops its last copy
/// ends it on the spot (joining its worker and notifier), unless that thread runs one of `calls`:
/// then it ends on the "engine_release" thread, after the jobs queued there before.
std::shared_ptr<basecall_service::BasecallClient> share_engine(
        std::unique_ptr<basecall_service::BasecallClient> engine, std::shared_ptr<const HandlerCalls> calls);

}  // namespace tavik
