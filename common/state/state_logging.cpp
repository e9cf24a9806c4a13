/*
 * Keeps the process-wide name-to-provider map behind one mutex and calls providers without holding
 * it. get_state copies the map, and for each entry acquire re-checks the registration and counts
 * the provider as in use. A child section wraps the provider's report, and release lowers the
 * count and wakes remove_provider, which erases the provider and waits for its count to go.
 */
#include "common/state/state_logging.h"

#include <exception>

#include <gsl/gsl>

#include "common/process/per_process.h"
#include "common/state/concrete_state_logger.h"
#include "common/tracing/trace_domain.h"

namespace common::diagnostics::state::context {
namespace {

using Tracing = common::diagnostics::tracing::TraceDomain<StateLogging>;

// Catching here stops one failing provider from ending the poll; the error is logged inside that
// provider's section, which is still open.
void report_one(StateLogger& logger, const StateProvider& provider) {
    try {
        provider.report_state(logger);
    } catch (const std::exception& e) {
        logger.log("exception reporting state", e.what());
    } catch (...) {
        logger.log("error reporting state", "unknown");
    }
}

}  // namespace

StateLogging& StateLogging::context() {
    // Never destroyed: providers destroyed during exit, and requests from threads still
    // running then, find it alive.
    static common::PerProcess<StateLogging> registry;
    return registry.get([](const StateLogging*) { return std::make_unique<StateLogging>(Made{}); });
}

void StateLogging::register_provider(StateProvider* provider, const std::string& name) {
    auto trace = Tracing::create_trace("register_provider");
    trace.message(name);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_providers[name] = provider;
}

void StateLogging::remove_provider(const StateProvider* provider) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto entry = m_providers.begin(); entry != m_providers.end();) {
        // erase returns the following entry, so the iterator only advances by hand when nothing
        // was removed.
        entry = (entry->second == provider) ? m_providers.erase(entry) : std::next(entry);
    }
    // Waiting on the in-use count rather than the map covers requests that acquired the provider
    // before it was erased.
    m_released.wait(lock, [&] { return m_in_use.count(provider) == 0; });
}

std::vector<StateRecord> StateLogging::get_state() {
    auto trace = Tracing::create_trace("get_state");
    std::vector<StateRecord> records;
    detail::ConcreteStateLogger logger(records);
    std::vector<std::pair<std::string, StateProvider*>> providers;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // With a copy, providers run without m_mutex; changes made after the copy are caught by
        // acquire.
        providers.assign(m_providers.begin(), m_providers.end());
    }
    for (const auto& [name, provider] : providers) {
        // Each provider is held only while it is called: removing one never waits for
        // the others of this request.
        if (!acquire(name, provider)) {
            continue;
        }
        const auto hold = gsl::finally([this, provider = provider] { release(provider); });
        // Declared after hold, the section is destroyed first, so its close record is written
        // before the provider is released.
        const auto section = logger.create_child_section(name);
        report_one(logger, *provider);
    }
    return records;
}

bool StateLogging::acquire(const std::string& name, const StateProvider* provider) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_providers.find(name);
    // The name may now belong to a replacement registered after the copy; that provider is left to
    // later requests.
    if (entry == m_providers.end() || entry->second != provider) {
        return false;
    }
    // This is a count rather than a flag because concurrent requests may call the same provider at
    // once.
    ++m_in_use[provider];
    return true;
}

void StateLogging::release(const StateProvider* provider) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_in_use.find(provider);
        if (--entry->second != 0) {
            return;
        }
        m_in_use.erase(entry);
    }
    // Only the release that brings a count to zero wakes waiters, after the lock is dropped.
    m_released.notify_all();
}

void register_provider(StateProvider* provider, const std::string& name) {
    StateLogging::context().register_provider(provider, name);
}

void remove_provider(const StateProvider* provider) {
    StateLogging::context().remove_provider(provider);
}

std::string request_state(const StateFormatter& formatter) {
    const auto records = StateLogging::context().get_state();
    return formatter(records);
}

}  // namespace common::diagnostics::state::context

namespace common::diagnostics::state {

StateProvider::~StateProvider() {
    context::remove_provider(this);
}

}  // namespace common::diagnostics::state
