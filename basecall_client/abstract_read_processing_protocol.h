#pragma once
// What the engine client needs of the read exchange over one established connection: run it
// until it stops, ask it to stop, and set what each request carries. The engine holds it
// through this interface so that another implementation can take the real one's place.
//
// Thread-safety: as the implementation says; the engine runs process_reads on its worker and
// calls stop and set_no_more_data from callers' threads.

#include <string>

#include "basecall_client/error_state.h"

namespace basecall_service {

class ReadBuffer;
class RequestBrokerAdapter;

class AbstractReadProcessingProtocol {
public:
    virtual ~AbstractReadProcessingProtocol() = default;

    /// Exchanges reads until a stop or a failure; answers the error state that ended it
    /// ({no_error, ""} after a stop). Neither argument is owned.
    virtual ErrorState process_reads(ReadBuffer* read_buffer, RequestBrokerAdapter* request_broker) = 0;
    /// Asks the exchange to stop at its next pass; one-way.
    virtual void stop() = 0;
    /// The id of a new connection, carried by every request from now on.
    virtual void set_connection_id(std::string connection_id) = 0;
    virtual void set_disable_events(bool disable_events) = 0;
    virtual void set_pull_state_data(bool pull_state_data) = 0;
    /// The caller has no more reads to pass.
    virtual void set_no_more_data() = 0;
};

}  // namespace basecall_service
