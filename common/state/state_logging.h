// The process-wide registry of state providers. A state request polls every registered
// provider, in ascending byte-wise order of its name, into one list of records (each
// provider's output inside a section named after it) and renders it with a formatter
// (json_formatter.h, indentation_formatter.h).
//
// Thread-safety: any thread may register, remove or request. Providers are called
// outside the registry's lock, possibly by several requests at once.
//
// A forked child has a registry of its own, empty until its own providers register: those
// it inherited belong to the parent, whose threads alone may call them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/state/state_provider.h"
#include "common/state/state_record.h"

namespace common::diagnostics::state::context {

using StateFormatter = std::function<std::string(const std::vector<StateRecord>&)>;

class StateLogging {
    // Only context() makes registries.
    struct Made {
        explicit Made() = default;
    };

public:
    // This process's registry, made on first use and never destroyed.
    static StateLogging& context();

    explicit StateLogging(Made) {}

    // Stores `provider` (not owned, not checked) under `name`, replacing any other.
    void register_provider(StateProvider* provider, const std::string& name);
    // Removes `provider` from every name it is still registered under, then waits until
    // no request is calling it. Requests that have not reached it yet skip it; calls of
    // other providers in those requests are not waited for.
    void remove_provider(const StateProvider* provider);
    // Polls every provider into a list of records. A provider that throws gets the
    // value "exception reporting state" (its what()) or "error reporting state"
    // ("unknown") in its section; the exception goes no further.
    std::vector<StateRecord> get_state();

    StateLogging(const StateLogging&) = delete;
    StateLogging& operator=(const StateLogging&) = delete;

private:
    // Marks `provider` as being called when it is still registered under `name`;
    // false (nothing marked) once it has been removed or replaced.
    bool acquire(const std::string& name, const StateProvider* provider);
    void release(const StateProvider* provider);

    std::mutex m_mutex;
    std::map<std::string, StateProvider*> m_providers;
    // Providers being called by requests in progress, with the number of calls.
    std::map<const StateProvider*, std::size_t> m_in_use;
    std::condition_variable m_released;
};

// Registers `provider` under `name`, replacing the provider of that name.
void register_provider(StateProvider* provider, const std::string& name);

// Removes `provider` wherever it is still registered; waits for a report in progress.
// Must not be called from the provider's own report_state.
void remove_provider(const StateProvider* provider);

// Polls every provider and returns `formatter` applied to the records. An empty
// formatter throws std::bad_function_call (after the poll); formatter errors pass on.
std::string request_state(const StateFormatter& formatter);

}  // namespace common::diagnostics::state::context
