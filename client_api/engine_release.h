#pragma once
// Where an engine client ends. Destroying an engine joins its threads, among them the notifier
// on which its client's state-change handler runs, and that notifier may be waiting for a call of
// that handler in progress (a client's calls run one at a time). A thread that runs a handler
// call, of any client, must not wait for that: the call in progress may be waiting for it in
// turn (its own client's, or, when two clients' handlers act on each other, the other's). So an
// engine whose last copy such a thread drops ends on a thread of its own, "engine_release", made
// for it and joined once the engine has ended; one engine that ends slowly (a worker waiting out
// its reconnect window) holds up no other. The one exception is the destruction of a client from
// another client's handler, which joins that client's engine where it runs (end_with_client).
// Nothing at exit waits for an engine still ending: the threads ending them and the object that
// joins them are never destroyed. The thread that joins them runs only while engines are shared
// or ending: it keeps no process alive whose own threads have all ended. A forked child ends its
// own engines on threads of its own.
//
// Thread-safety: may be used from any thread.

#include <memory>

#include "basecall_client/basecall_client.h"
#include "client_api/handler_calls.h"

namespace tavik {

/// Shares `engine`, whose handler calls go through `calls`, so that whoever drops its last copy
/// ends it on the spot (joining its worker and notifier), unless that thread runs a handler call:
/// then it ends on an "engine_release" thread of its own.
std::shared_ptr<basecall_service::BasecallClient> share_engine(
        std::unique_ptr<basecall_service::BasecallClient> engine, std::shared_ptr<const HandlerCalls> calls);

/// Drops `engine`, shared by share_engine with `calls`, for the destruction of its client. The
/// last copy ends here also on a thread that runs another client's handler call (that destruction
/// is documented to wait); on a thread that runs one of `calls` it goes to "engine_release".
void end_with_client(std::shared_ptr<basecall_service::BasecallClient> engine, const HandlerCalls& calls);

}  // namespace tavik
