#pragma once
// The key-value text shared by the connection string (client -> server) and the connected
// string (server -> client): a run of items ">key=value". Keys end at the first "=" of their
// item, so values may hold "=" but never ">"; there is no escaping.
//
// Thread-safety: the key constants are compile-time constants; get_kvps is pure.

#include <map>
#include <string>

#include <boost/optional.hpp>

namespace ipc_tools {
namespace connection_string {

inline constexpr const char KEY_CONNECTION_CLIENT_TIMEOUT[] = "timeout_interval";
inline constexpr const char KEY_CLIENT_NAME[] = "client_name";
inline constexpr const char KEY_CONNECTED_CLIENT_UID[] = "client_uid";
inline constexpr const char KEY_CONNECTED_SERVER_VERSION[] = "server_version";
inline constexpr const char KEY_CONNECTED_SERVER_MINIMAP_VERSION[] = "minimap_version";

/// Character that opens every item, and the one that separates its key from its value.
constexpr char ITEM_START = '>';
constexpr char KEY_VALUE_SEPARATOR = '=';

using KeyValueMap = std::map<std::string, std::string>;

/// Splits a key-value text into its items. An empty text gives an empty map; a text that does
/// not start with ">", holds no "=", or has an item with an empty key gives none. Of two items
/// with the same key the later one counts.
boost::optional<KeyValueMap> get_kvps(const std::string& text);

/// Appends one item ">key=value" to `out`.
/// Throws std::runtime_error naming the key when `value` holds ">", which the reader would
/// take for the start of another item.
void append_item(std::string& out, const std::string& key, const std::string& value);

}  // namespace connection_string
}  // namespace ipc_tools
