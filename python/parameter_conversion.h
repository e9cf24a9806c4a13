// Conversion of a Python dictionary of client parameters into the typed parameter map and the
// optional priority that every library client is given. Python numbers have no width, so each
// key's stored type comes from the registered client options, then from the client-only
// parameters, and "priority" takes a read_priority member.
//
// Runs with the interpreter lock held.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "data_wrappers/metadata.h"
#include "tavik/read.h"

namespace tavik::python {

/// The parameters that act only in the client, with their stored types.
const std::map<std::string, std::type_index>& client_param_types();

/// Joins the items with single blanks (an empty item adds nothing, nor a blank before the next
/// one when it comes first). False, with the text built so far, at the first item not a str.
std::pair<bool, std::string> str_list_to_std_string(const pybind11::list& items);

/// Stores the value under the key, converted to `target` (std::string, bool, int32, uint32,
/// uint64 or float). A string parameter takes a str or a list of str; anything else throws
/// std::runtime_error. Throws pybind11::cast_error for any other failed conversion.
void set_metadata_value(vorn::data_wrappers::Metadata& metadata, const std::string& key,
                        pybind11::handle value, std::type_index target);

/// A converted parameter dictionary.
struct ClientParameters {
    vorn::data_wrappers::Metadata params;
    std::optional<tavik::Read::Priority> priority;
};

/// Converts every entry; false (and `out` to be discarded) for an unknown key, a key that is
/// not text, or a value that does not convert. Never throws.
bool convert_client_parameters(const pybind11::dict& values, ClientParameters& out);

}  // namespace tavik::python
