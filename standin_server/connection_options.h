// The server's reading of a client's connection options: the value format of
// every option it knows (booleans "0" or "1", integers and unsigned integers
// in decimal within their width, floats as decimal numbers) and the detection,
// trimming and timing settings it acts on. Written independently of the
// client's own option registry. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "standin_server/connection_text.h"

namespace standin_server {

// The first option whose value does not read as its type, as a reason naming
// it ("Option detect_barcodes expects a boolean (0 or 1): yes"); empty when
// every value reads. Unknown options are not examined: a server skips them.
std::string option_format_problem(const ConnectionRequest& request);

// The option's value as a number; `fallback` when absent. Only for options
// whose format `option_format_problem` has accepted.
float float_option(const ConnectionRequest& request, const std::string& key, float fallback);
uint32_t uint_option(const ConnectionRequest& request, const std::string& key, uint32_t fallback);

}  // namespace standin_server
