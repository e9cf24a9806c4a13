#include "client_api/engine_release.h"

#include <utility>

#include "common/active_object.h"
#include "common/never_destroyed.h"

namespace tavik {

namespace {

using Engine = basecall_service::BasecallClient;

common::ActiveObject& release_thread() {
    static common::NeverDestroyed<common::ActiveObject> thread("engine_release");
    return thread.get();
}

/// Owns an engine for its shared copies; ending the last copy ends the owner.
class EngineOwner {
public:
    EngineOwner(std::unique_ptr<Engine> engine, std::shared_ptr<const HandlerCalls> calls)
        : m_engine(std::move(engine)), m_calls(std::move(calls)) {}
    EngineOwner(const EngineOwner&) = delete;
    EngineOwner& operator=(const EngineOwner&) = delete;
    ~EngineOwner() {
        if (m_engine && m_calls->runs_on_this_thread()) {
            // Its notifier may be waiting for this very handler call to return.
            std::shared_ptr<Engine> engine(std::move(m_engine));
            release_thread().send([engine = std::move(engine)]() mutable { engine.reset(); });
        }
    }

    Engine* get() const { return m_engine.get(); }

private:
    std::unique_ptr<Engine> m_engine;
    std::shared_ptr<const HandlerCalls> m_calls;
};

}  // namespace

std::shared_ptr<Engine> share_engine(std::unique_ptr<Engine> engine, std::shared_ptr<const HandlerCalls> calls) {
    auto owner = std::make_shared<EngineOwner>(std::move(engine), std::move(calls));
    Engine* const shared = owner->get();
    // Every copy shares the owner's count: the owner ends with the last of them.
    return std::shared_ptr<Engine>(std::move(owner), shared);
}

}  // namespace tavik
