// Trace domains of types. A traced class derives privately from TraceDomain of itself
// (or publicly from TraceDomainHelper of itself, which exposes only create_trace), or
// names an empty tag type. Its domain is the type's qualified name, for example
// "ipc_tools::RequestBroker"; its high-frequency domain, for per-read and per-request
// events, is the same name behind "quillet::".
//
// Thread-safety: all members may be used from any thread; each domain is resolved
// on first use and shared afterwards (context_slot.h). The shared contexts are never
// destroyed: threads still tracing while exit destroys the static objects find them
// alive.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

#include "common/tracing/detail/context_slot.h"
#include "common/tracing/trace_configuration.h"
#include "common/tracing/trace_context.h"
#include "common/tracing/trace_domain_name.h"
#include "common/tracing/trace_scope.h"

namespace common::diagnostics::tracing {

template <typename T>
class TraceDomain {
public:
    // The shared context of the domain of T.
    static std::shared_ptr<details::TraceContext> get_trace_context() {
        static details::ContextSlot slot;
        return slot.get([] { return details::create_trace_context(details::type_domain_name(typeid(T))); });
    }

    // The shared context of the high-frequency domain of T.
    static std::shared_ptr<details::TraceContext> get_quillet_context() {
        static details::ContextSlot slot;
        return slot.get([] { return details::create_trace_context(details::quillet_domain_name(typeid(T))); });
    }

    // An untimed scope named `function` in the domain.
    static Trace create_trace(std::string function) {
        return Trace(get_trace_context(), std::move(function), false);
    }

    // An untimed scope named `function` in the high-frequency domain.
    static Trace create_quillet(std::string function) {
        return Trace(get_quillet_context(), std::move(function), false);
    }

    // One message line in the domain, without a scope.
    static void write_trace(const std::string& function, const std::string& text) {
        get_trace_context()->write_message(function, text);
    }

    // One message line in the high-frequency domain; `text` runs only when enabled.
    static void write_quillet(const std::string& function, std::function<std::string()> text) {
        get_quillet_context()->write_message(function, std::move(text));
    }
};

template <typename T>
class TraceDomainHelper : private TraceDomain<T> {
public:
    using TraceDomain<T>::create_trace;
};

}  // namespace common::diagnostics::tracing
