// The server's halves of the key-value texts: reading a client's connection
// string ("config:>key=value>key=value...") and writing the connected string.
// Written independently of the client's own code so that a mistake on one
// side is not mirrored on the other. Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace standin_server {

struct ConnectionRequest {
    std::string config;
    std::map<std::string, std::string> items;  // every item as text; a later item of the same key wins

    // The item's text, or `fallback` when absent.
    std::string item(const std::string& key, const std::string& fallback = "") const;
    // A bool option as the client writes it: "1" is true.
    bool flag(const std::string& key) const;
};

// Empty when the item part is malformed: an item without "=" or with an empty key.
std::optional<ConnectionRequest> parse_connection_string(const std::string& text);

// ">client_uid=<id>>server_version=<version>>minimap_version=<aligner version>".
std::string connected_string(const std::string& client_uid, const std::string& server_version,
                             const std::string& minimap_version);

// A LOAD_INDEX text: the index path, optionally followed by ":>minimap_opt_string=<options>".
struct IndexLoadText {
    std::string path;
    std::string options;
};
IndexLoadText parse_index_load_text(const std::string& text);
// The LOAD_INDEX text of a path and aligner options (none when empty).
std::string index_load_text(const std::string& path, const std::string& options);

}  // namespace standin_server
