#include "client_api/engine_release.h"

#include <utility>

#include "common/active_object.h"

namespace tavik {

namespace {

void end_life(std::shared_ptr<basecall_service::BasecallClient> engine) {
    engine->get_connection_state().flush_notifications();
    // The last copy goes here, with the engine's threads.
}

/// The process's release thread: a function-local static, made at the first handler that lets go
/// of an engine, ended with the process after the engines still queued.
common::ActiveObject& release_thread() {
    static common::ActiveObject thread("engine_release");
    return thread;
}

}  // namespace

void release_engine(std::shared_ptr<basecall_service::BasecallClient> engine) {
    if (!engine) {
        return;
    }
    if (!basecall_service::ClientConnectionState::in_change_handler()) {
        end_life(std::move(engine));
        return;
    }
    engine->get_connection_state().silence();
    // The job holds the engine, so it ends on the release thread: flushing there waits for this
    // handler call to return.
    release_thread().send([engine = std::move(engine)]() mutable { end_life(std::move(engine)); });
}

}  // namespace tavik
