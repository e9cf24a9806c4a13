#pragma once
// Where an engine client ends. Destroying an engine joins its threads, among them the notifier
// on which state-change handlers run, and that notifier may be waiting for a handler call in
// progress (calls of one client run one at a time). So an engine must never end on a thread that
// runs a handler call: a handler that reconnects or destroys its client, or merely holds the last
// copy of an engine when it returns from a call into its client, would wait for itself. Such
// engines end on the process's one "engine_release" thread instead, which is never destroyed:
// nothing at exit waits for it, nor for a handler call it may be waiting for.
//
// Thread-safety: may be used from any thread.

#include <memory>

#include "basecall_client/basecall_client.h"

namespace tavik {

/// Shares `engine` so that whoever drops its last copy ends it on the spot (joining its worker
/// and notifier), unless that thread runs a handler call of any client: then it ends on the
/// "engine_release" thread, after the jobs queued there before.
std::shared_ptr<basecall_service::BasecallClient> share_engine(
        std::unique_ptr<basecall_service::BasecallClient> engine);

}  // namespace tavik
