#include "ipc_tools/connection_string.h"

#include <stdexcept>

namespace ipc_tools {
namespace connection_string {

boost::optional<KeyValueMap> get_kvps(const std::string& text) {
    KeyValueMap items;
    if (text.empty()) {
        return items;
    }
    if (text.front() != ITEM_START || text.find(KEY_VALUE_SEPARATOR) == std::string::npos) {
        return boost::none;
    }
    // Each item runs from just after its ">" to the next ">" (or the end). A lone ">" at the
    // very end opens no item.
    std::size_t start = 1;
    while (start < text.size()) {
        const std::size_t next = text.find(ITEM_START, start);
        const std::size_t end = next == std::string::npos ? text.size() : next;
        const std::size_t separator = text.find(KEY_VALUE_SEPARATOR, start);
        if (separator == std::string::npos || separator >= end || separator == start) {
            return boost::none;  // no "=", or an empty key (an empty item included)
        }
        items[text.substr(start, separator - start)] =
            text.substr(separator + 1, end - separator - 1);
        if (next == std::string::npos) {
            break;
        }
        start = next + 1;
    }
    return items;
}

void append_item(std::string& out, const std::string& key, const std::string& value) {
    if (value.find(ITEM_START) != std::string::npos) {
        throw std::runtime_error("Cannot build connection string: the value of '" + key +
                                 "' contains '>', which the key-value text cannot carry.");
    }
    out += ITEM_START;
    out += key;
    out += KEY_VALUE_SEPARATOR;
    out += value;
}

}  // namespace connection_string
}  // namespace ipc_tools
