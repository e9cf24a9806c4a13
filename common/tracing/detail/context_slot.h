// The context of one trace domain, resolved on first use and kept for good. Lock-free
// rather than a function-local static with its initialisation guard: a fork while
// another thread resolves a domain would leave that guard taken for ever in the child,
// whose own threads would then wait on it at their first trace of the domain.
//
// Thread-safety: get() may be called from any thread. Racing first calls each resolve
// the domain and all share the context stored first.
#pragma once

#include <atomic>
#include <memory>

#include "common/tracing/trace_context.h"

namespace common::diagnostics::tracing::details {

class ContextSlot {
public:
    // Constant-initialised and trivially destructible: a function-local static slot
    // needs no guard, and nothing runs at exit.
    constexpr ContextSlot() = default;
    ContextSlot(const ContextSlot&) = delete;
    ContextSlot& operator=(const ContextSlot&) = delete;

    // The context, made by `resolve()` (returning std::shared_ptr<TraceContext>) on first use.
    template <typename Resolve>
    std::shared_ptr<TraceContext> get(const Resolve& resolve) {
        const std::shared_ptr<TraceContext>* context = m_context.load(std::memory_order_acquire);
        if (context == nullptr) {
            auto resolved = std::make_unique<const std::shared_ptr<TraceContext>>(resolve());
            if (m_context.compare_exchange_strong(context, resolved.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
                // Never freed: threads may still trace while exit destroys static objects.
                context = resolved.release();
            }
        }
        return *context;
    }

private:
    std::atomic<const std::shared_ptr<TraceContext>*> m_context{nullptr};
};

}  // namespace common::diagnostics::tracing::details
