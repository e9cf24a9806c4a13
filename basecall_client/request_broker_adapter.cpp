#include "basecall_client/request_broker_adapter.h"

#include <exception>
#include <system_error>

#include <zmq.hpp>

#include "ipc_tools/exceptions.h"

namespace basecall_service {

namespace {

const char* const UNKNOWN_EXCEPTION_TEXT = "unknown exception";

ErrorState system_error_state(const std::system_error& error) {
    return {ConnectionError::failed, "std::system_error[" + std::string(error.code().category().name()) + ":" +
                                         std::to_string(error.code().value()) + "] : " + error.what()};
}

}  // namespace

RequestBrokerAdapter::RequestBrokerAdapter() {
    create_trace("RequestBrokerAdapter");
}

bool RequestBrokerAdapter::send_request(ipc_tools::Message& request, ipc_tools::Message& reply) noexcept {
    return invoke([&] { m_request_broker.send_request(request, reply); });
}

bool RequestBrokerAdapter::ping_server_if_quiet(const std::string& connection_id) noexcept {
    // By reference: asked on every pass of the read exchange, and a captured copy would not fit
    // the action's small buffer.
    return invoke([this, &connection_id] { m_request_broker.ping_server_if_quiet(connection_id); });
}

bool RequestBrokerAdapter::prepare_connection(const std::string& address, uint32_t timeout_ms) noexcept {
    return invoke([this, address, timeout_ms] { m_request_broker.prepare_connection(address, timeout_ms); });
}

bool RequestBrokerAdapter::invoke(const std::function<void()>& action) noexcept {
    m_error_state = ErrorState{};
    try {
        action();
        return true;
    } catch (const ipc_tools::BadReply& e) {
        m_error_state = {ConnectionError::bad_reply, e.what()};
    } catch (const ipc_tools::BadRequest& e) {
        m_error_state = {ConnectionError::bad_request, e.what()};
    } catch (const ipc_tools::TimeoutError& e) {
        m_error_state = {ConnectionError::timed_out, e.what()};
    } catch (const ipc_tools::InvalidResponse& e) {
        m_error_state = {ConnectionError::invalid_response, e.what()};
    } catch (const std::system_error& e) {
        m_error_state = system_error_state(e);
    } catch (const zmq::error_t& e) {
        m_error_state = {ConnectionError::failed, std::string("zmq::error_t : ") + e.what()};
    } catch (const std::exception& e) {
        // Exhausted resources or a broken invariant below us: still an error state, so the
        // worker records it and ends cleanly instead of taking the process down.
        m_error_state = {ConnectionError::failed, e.what()};
    } catch (...) {
        m_error_state = {ConnectionError::failed, UNKNOWN_EXCEPTION_TEXT};
    }
    write_quillet("invoke", [this] { return to_string(m_error_state); });
    return false;
}

}  // namespace basecall_service
