#pragma once
// Loading a list of read ids: plain text, one id per line. Safe from any thread.

#include <string>
#include <unordered_set>

namespace common {

/// The set of ids in the file, each line with every whitespace character removed (an empty
/// line gives the empty id). A file that exists but cannot be read gives an empty set.
/// @throws std::runtime_error "Could not load readIdWhitelist file: '<path>'" when the path does
///         not exist; boost::filesystem errors when its status cannot be queried.
std::unordered_set<std::string> getReadIdWhitelist(const std::string& path);

}  // namespace common
