#pragma once
// The server description inside a server's internal-state text. Internal to the library.

#include <string>

namespace tavik::server_query {

/// The value of the first "ServerInformation" member of the root object, written as compact
/// JSON. The text is parsed as strict JSON and the value written, both iteratively, so deep
/// nesting cannot exhaust the stack. Throws std::runtime_error "ServerInformation field not
/// found in internal state json." for text that does not parse, a root that is not an object,
/// or no such member.
std::string extract_server_information(const std::string& internal_state);

}  // namespace tavik::server_query
