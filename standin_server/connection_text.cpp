/*
 * Reads and builds the '>'-separated key=value texts used at connection and index loading.
 * parse_connection_string splits a text at the first ":>" into its config and items, and
 * parse_items then reads the items one by one. connected_string and index_load_text build texts,
 * and parse_index_load_text splits a path from its aligner options at the same marker.
 */
#include "standin_server/connection_text.h"

#include <algorithm>

namespace standin_server {

namespace {

constexpr char ITEM_START = '>';
// Character arrays, not strings: the stand-in's threads may still parse while exit runs destructors.
constexpr char OPTIONS_MARK[] = ":>";
constexpr char ALIGNER_OPTIONS_KEY[] = "minimap_opt_string";

// Each item runs from a '>' to the next '>' or to the end, so a value can hold '=' but never '>'.
// ">a=1>b=x=y" gives a="1" and b="x=y". An empty value is allowed, and a repeated key overwrites.
bool parse_items(const std::string& text, std::map<std::string, std::string>& items) {
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] != ITEM_START) {
            return false;
        }
        // find returns npos when no '>' follows, and min clamps that to the text's end.
        const std::size_t end = std::min(text.find(ITEM_START, position + 1), text.size());
        const std::string item = text.substr(position + 1, end - position - 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos || equals == 0) {
            return false;
        }
        items[item.substr(0, equals)] = item.substr(equals + 1);
        position = end;
    }
    return true;
}

}  // namespace

std::string ConnectionRequest::item(const std::string& key, const std::string& fallback) const {
    const auto it = items.find(key);
    return it == items.end() ? fallback : it->second;
}

bool ConnectionRequest::flag(const std::string& key) const { return item(key) == "1"; }

std::optional<ConnectionRequest> parse_connection_string(const std::string& text) {
    ConnectionRequest request;
    // A text without ":>" is all config with no items; "dna" gives config "dna".
    const std::size_t mark = text.find(OPTIONS_MARK);
    if (mark == std::string::npos) {
        request.config = text;
        return request;
    }
    request.config = text.substr(0, mark);
    // Starting one past the mark keeps the '>', so the items begin with ITEM_START. A text ending
    // in ":>" leaves a lone ">", whose empty item has no '=' and fails.
    if (!parse_items(text.substr(mark + 1), request.items)) {
        return std::nullopt;
    }
    return request;
}

std::string connected_string(const std::string& client_uid, const std::string& server_version,
                             const std::string& minimap_version) {
    return ">client_uid=" + client_uid + ">server_version=" + server_version + ">minimap_version=" + minimap_version;
}

std::string index_load_text(const std::string& path, const std::string& options) {
    return options.empty() ? path : path + OPTIONS_MARK + ALIGNER_OPTIONS_KEY + "=" + options;
}

IndexLoadText parse_index_load_text(const std::string& text) {
    const std::string marker = std::string(OPTIONS_MARK) + ALIGNER_OPTIONS_KEY + "=";
    // Only the first marker splits the text, so everything after it, including a further ":>",
    // becomes the options.
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, at), text.substr(at + marker.size())};
}

}  // namespace standin_server
