#pragma once
// How the exported server queries turn failures into codes. Internal to the library.

#include <functional>
#include <string>

#include "tavik/result_codes.h"

namespace tavik {

/// Runs `action` and returns its code. An exception becomes a code: TimeoutError timed_out,
/// BadRequest bad_request, BadReply bad_reply, InvalidResponse invalid_response, any other
/// std::exception failed; `on_error` first gets its text. Exceptions not derived from
/// std::exception pass through.
Result get_result(const std::function<Result()>& action,
                  const std::function<void(std::string)>& on_error = [](std::string) {});

}  // namespace tavik
