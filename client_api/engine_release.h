#pragma once
// Where an engine client ends once it has left its exported client (replaced by a new connect, or
// with the client destroyed). Destroying an engine joins its threads, among them the notifier on
// which the caller's state-change handler runs; a handler that reconnects or destroys its client
// lets go of an engine on such a thread, which cannot wait for itself. Those engines end on the
// process's one "engine_release" thread instead, once the handler call has returned.
//
// Thread-safety: may be called from any thread.

#include <memory>

#include "basecall_client/basecall_client.h"

namespace tavik {

/// Ends `engine`'s life (nothing for an empty pointer). Outside a change handler: delivers every
/// change it announced so far (a handler calling back meanwhile may still hold a copy; after that
/// none does), then destroys it on this thread, joining its worker and notifier. Inside a change
/// handler (of any engine): silences its handler, so that none of its changes still to come
/// reaches a client that has moved on or is gone, and returns at once; the "engine_release" thread
/// then delivers and destroys it the same way.
/// REQUIRES: `engine` has left the client that held it, so no caller can copy it again.
void release_engine(std::shared_ptr<basecall_service::BasecallClient> engine);

}  // namespace tavik
