/*
 * Runs a server query and turns each exception it throws into a Result code, handing the error's
 * text to the caller's handler first.
 */
#include "client_api/get_result.h"

#include <exception>

#include "ipc_tools/exceptions.h"

namespace tavik {

namespace {

// Reports the text before returning, so the handler sees each failure exactly once.
Result reported(Result code, const std::exception& error, const std::function<void(std::string)>& on_error) {
    on_error(std::string(error.what()));
    return code;
}

}  // namespace

Result get_result(const std::function<Result()>& action, const std::function<void(std::string)>& on_error) {
    try {
        return action();
    } catch (const ipc_tools::TimeoutError& error) {
        return reported(Result::timed_out, error, on_error);
    } catch (const ipc_tools::BadRequest& error) {
        return reported(Result::bad_request, error, on_error);
    } catch (const ipc_tools::BadReply& error) {
        return reported(Result::bad_reply, error, on_error);
    } catch (const ipc_tools::InvalidResponse& error) {
        return reported(Result::invalid_response, error, on_error);
    } catch (const std::exception& error) {
        // Any remaining std::exception becomes failed; kept last so the more specific handlers
        // above match first.
        return reported(Result::failed, error, on_error);
    }
}

}  // namespace tavik
