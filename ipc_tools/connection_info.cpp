/*
 * Writes the client's connection string and parses it on the server side, and does the same for
 * the server's connected reply. Both directions use the ">key=value" helpers of connection_string.
 * The registered-options list decides which entries of the options metadata travel and in what
 * order. On parsing, each option is converted by a reader chosen by its registered type.
 */
#include "ipc_tools/connection_info.h"

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "common/never_destroyed.h"
#include "common/path_utils.h"
#include "ipc_tools/client_options.h"
#include "ipc_tools/connection_string.h"

namespace ipc_tools {

namespace {

namespace cs = connection_string;
using vorn::data_wrappers::Metadata;

const char* const BAD_OPTIONS_ERROR = "Failed to parse barcoding options in connection string: ";
const char* const UNEXPECTED_KEY_ERROR = "Unexpected key in connection string.";
const char* const DEFAULT_ALIGN_TYPE = "auto";

/// Unsigned 32-bit decimal, digits only; anything else (sign, blank, overflow) does not read.
boost::optional<uint32_t> read_uint32(const std::string& text) {
    // Eleven or more characters are refused before the loop. Ten digits stay below 2^64, so the
    // sum cannot overflow: "4294967296" adds up to one past the uint32 maximum and fails the check
    // below.
    if (text.empty() || text.size() > 10) {
        return boost::none;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return boost::none;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > std::numeric_limits<uint32_t>::max()) {
        return boost::none;
    }
    return static_cast<uint32_t>(value);
}

/// Stores `text` under `name`, read as T by formatted extraction. A value that does not read
/// cleanly is kept as the extraction leaves it, as the server always has.
template <typename T>
void insert_extracted(Metadata& options, const std::string& name, const std::string& text) {
    std::istringstream stream(text);
    T value{};
    // Extraction stops at the first character that does not fit T, so "12abc" under an int32_t
    // option stores 12. A text that does not start with a number stores 0, because a failed
    // numeric extraction writes zero. A bool option reads only "0" or "1", so "true" stores false.
    stream >> value;
    options.insert<T>(name, value);
}

using OptionReader = std::function<void(Metadata&, const std::string&, const std::string&)>;
using OptionReaders = std::unordered_map<std::type_index, OptionReader>;

// Never destroyed: threads connecting while exit destroys the static objects still read it.
const OptionReaders& option_readers() {
    static const common::NeverDestroyed<OptionReaders> readers(OptionReaders{
        {typeid(std::string),
         [](Metadata& options, const std::string& name, const std::string& text) {
             options.insert(name, text);  // the whole text, blanks included
         }},
        {typeid(bool), insert_extracted<bool>},
        {typeid(int32_t), insert_extracted<int32_t>},
        {typeid(uint32_t), insert_extracted<uint32_t>},
        {typeid(uint64_t), insert_extracted<uint64_t>},
        {typeid(float), insert_extracted<float>},
    });
    return readers.get();
}

void read_registered_options(const cs::KeyValueMap& items, Metadata& options) {
    const client_options::RegisteredClientOptions registry;
    // Walks the registry rather than the parsed items, so keys that are not registered
    // (timeout_interval, client_name, unknown ones) are skipped silently, and options are inserted
    // in registration order.
    for (const std::string& name : registry.m_option_names) {
        const auto item = items.find(name);
        if (item == items.end()) {
            continue;
        }
        const auto type = registry.m_option_types.find(name);
        // Either exception propagates out of ConnectionInfo::parse, which has already set `error`
        // by then.
        if (type == registry.m_option_types.end()) {
            throw std::runtime_error(UNEXPECTED_KEY_ERROR);
        }
        const auto reader = option_readers().find(type->second);
        if (reader == option_readers().end()) {
            throw std::runtime_error(UNEXPECTED_KEY_ERROR);
        }
        reader->second(options, name, item->second);
    }
}

void copy_string_option(const Metadata& options, const std::string& name, std::string& member) {
    std::string* value = nullptr;
    // The member stays unchanged unless extract succeeds with a non-null value.
    if (options.extract<std::string>(name, value) && value != nullptr) {
        member = *value;
    }
}

}  // namespace

std::string ConnectionInfo::build_connection_string() {
    // Made canonical in place before anything is written, so the members stay changed even when an
    // append below throws.
    align_ref = common::make_canonical_path(align_ref);
    bed_file = common::make_canonical_path(bed_file);

    std::string text = config + ":";
    cs::append_item(text, cs::KEY_CONNECTION_CLIENT_TIMEOUT, std::to_string(timeout));
    cs::append_item(text, cs::KEY_CLIENT_NAME, client_name);
    // The value is written by the type it is stored with; the server converts on reading.
    const client_options::RegisteredClientOptions registry;
    for (const std::string& name : registry.m_option_names) {
        if (options.exists(name)) {
            cs::append_item(text, name, options.get_as_string(name));
        }
    }
    return text;
}

boost::optional<ConnectionInfo> ConnectionInfo::parse(const std::string& text, std::string& error) {
    ConnectionInfo info;
    auto trace = info.create_trace("parse");
    trace.message(text);

    // The configuration name ends at the first ":" that opens the items.
    const std::size_t colon = text.find(":>");
    // Without ":>", the whole text is the configuration name and is also taken as `rest`, so
    // options are read only when the text itself starts with ">".
    info.config = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? text : text.substr(colon + 1);

    if (!rest.empty() && rest.front() == cs::ITEM_START) {
        // Set before parsing so that every early return below leaves the failing text in `error`;
        // it is cleared only after all items were read.
        error = BAD_OPTIONS_ERROR + rest;
        const auto items = cs::get_kvps(rest);
        if (!items) {
            return boost::none;
        }
        const auto name = items->find(cs::KEY_CLIENT_NAME);
        if (name != items->end()) {
            info.client_name = name->second;
        }
        const auto timeout = items->find(cs::KEY_CONNECTION_CLIENT_TIMEOUT);
        if (timeout != items->end()) {
            // A timeout that is not a plain unsigned decimal rejects the whole string instead of
            // defaulting to 0.
            const auto value = read_uint32(timeout->second);
            if (!value) {
                return boost::none;
            }
            info.timeout = *value;
        }
        read_registered_options(*items, info.options);
        copy_string_option(info.options, "barcode_kits", info.barcode_kits);
        copy_string_option(info.options, "align_ref", info.align_ref);
        copy_string_option(info.options, "bed_file", info.bed_file);
        copy_string_option(info.options, "align_type", info.align_type);
        copy_string_option(info.options, "minimap_opt_string", info.minimap_opt_string);
        error.clear();
    }
    // Runs whether or not items were present, so a parsed record always has a non-empty align
    // type.
    if (info.align_type.empty()) {
        info.align_type = DEFAULT_ALIGN_TYPE;
    }
    return info;
}

std::string ConnectedInfo::create_message_string() const {
    auto trace = create_trace("create_message_string");
    std::string text;
    // The text starts empty, so the first item opens with ">" and the result can be read back
    // directly by get_kvps.
    cs::append_item(text, cs::KEY_CONNECTED_CLIENT_UID, client_uid);
    cs::append_item(text, cs::KEY_CONNECTED_SERVER_VERSION, server_version);
    cs::append_item(text, cs::KEY_CONNECTED_SERVER_MINIMAP_VERSION, minimap_version);
    trace.message(text);
    return text;
}

boost::optional<ConnectedInfo> ConnectedInfo::parse(const std::string& text) {
    ConnectedInfo info;
    auto trace = info.create_trace("parse");
    trace.message(text);
    // An empty text parses to an empty map and is then refused below for lacking the three keys.
    const auto items = cs::get_kvps(text);
    if (!items) {
        return boost::none;
    }
    const auto uid = items->find(cs::KEY_CONNECTED_CLIENT_UID);
    const auto server = items->find(cs::KEY_CONNECTED_SERVER_VERSION);
    const auto minimap = items->find(cs::KEY_CONNECTED_SERVER_MINIMAP_VERSION);
    // An empty connection id would make later requests look unregistered.
    if (uid == items->end() || uid->second.empty() || server == items->end() ||
        minimap == items->end()) {
        return boost::none;
    }
    info.client_uid = uid->second;
    info.server_version = server->second;
    info.minimap_version = minimap->second;
    return info;
}

}  // namespace ipc_tools
