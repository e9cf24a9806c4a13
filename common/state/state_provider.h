// Interface of objects that report their internal state on request (see state_logging.h).
//
// A provider may be destroyed while another thread requests the state. The base
// destructor removes it from the registry, but by then the derived part is gone, so a
// provider that can be destroyed concurrently calls context::remove_provider(this) first
// in its own destructor (before taking any lock its report_state takes): that waits for
// a report in progress and keeps any later request from calling it.
#pragma once

#include "common/state/state_logger.h"

namespace common::diagnostics::state {

class StateProvider {
public:
    // Removes the provider from the registry wherever it is still registered.
    virtual ~StateProvider();
    // Logs the provider's state. May be called from any thread while the provider lives.
    virtual void report_state(StateLogger& logger) const = 0;
};

}  // namespace common::diagnostics::state
