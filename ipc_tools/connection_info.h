#pragma once
// What a client asks for when it registers with the server (ConnectionInfo, written as the
// connection string of the CONNECT request) and what the server grants (ConnectedInfo, read
// from the connected string of the CONNECTED reply). Each record also has the server's half
// of its format, so both directions can be checked against each other.
//
// Thread-safety: plain values; each record belongs to one thread at a time.

#include <cstdint>
#include <string>

#include <boost/optional.hpp>

#include "common/tracing/trace_domain.h"
#include "data_wrappers/metadata.h"

namespace ipc_tools {

class ConnectionInfo : private common::diagnostics::tracing::TraceDomain<ConnectionInfo> {
public:
    std::string config;               ///< basecalling configuration name
    std::string client_name;
    std::string barcode_kits;
    std::string align_ref;            ///< absolute and canonical once the string is built
    std::string minimap_opt_string;
    std::string bed_file;             ///< absolute and canonical once the string is built
    std::string align_type;
    int32_t priority = 2;             ///< as the caller gives it; travels as the CONNECT value
    vorn::data_wrappers::Metadata options;  ///< registered entries travel in the string
    uint32_t timeout = 0;             ///< connection time-out in ms ("timeout_interval")

    /// The connection string: "<config>:>timeout_interval=<t>>client_name=<name>" followed by
    /// the registered options present in `options`, in registration order.
    /// Makes `align_ref` and `bed_file` absolute and canonical in place first.
    /// Throws std::runtime_error when a relative path cannot be made canonical, or when the
    /// client name or an option's value holds ">" (the error names the key).
    std::string build_connection_string();

    /// The server's reading of a connection string. On failure gives none and sets `error`;
    /// when items were read successfully `error` is emptied, when there were none it is left.
    static boost::optional<ConnectionInfo> parse(const std::string& text, std::string& error);
};

class ConnectedInfo : private common::diagnostics::tracing::TraceDomain<ConnectedInfo> {
public:
    std::string server_version;
    std::string minimap_version;
    std::string client_uid;  ///< connection id quoted in every later request

    /// The connected string: client_uid, server_version and minimap_version items, in order.
    /// Throws std::runtime_error naming the key when a value holds ">".
    std::string create_message_string() const;

    /// Reads a connected string (items in any order, extra items ignored). Gives none when the
    /// text is malformed, lacks one of the three keys, or grants an empty connection id.
    static boost::optional<ConnectedInfo> parse(const std::string& text);
};

}  // namespace ipc_tools
