/*
 * Converts a Python parameter dictionary, entry by entry, into typed Metadata values and an
 * optional priority. convert_client_parameters looks each key up in the registered client options,
 * then in client_param_types, then checks for "priority". It passes the value with its stored type
 * to set_metadata_value, which casts it. String parameters go through to_parameter_text, which
 * also takes a list of str joined by str_list_to_std_string.
 */
#include "python/parameter_conversion.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include "common/never_destroyed.h"
#include "ipc_tools/client_options.h"

namespace py = pybind11;
using vorn::data_wrappers::Metadata;

namespace tavik::python {
namespace {

constexpr const char* list_conversion_error = "Could not convert python list to string.";

std::string to_parameter_text(py::handle value) {
    // A str is taken as is; a list such as ["a", "b"] becomes "a b".
    if (PyUnicode_Check(value.ptr())) {
        return value.cast<std::string>();
    }
    if (PyList_Check(value.ptr())) {
        auto [complete, text] = str_list_to_std_string(py::reinterpret_borrow<py::list>(value));
        if (!complete) {
            throw std::runtime_error(list_conversion_error);
        }
        return text;
    }
    // Anything else would silently become an empty text and change a setting unasked.
    throw std::runtime_error("A string parameter takes a str or a list of str.");
}

}  // namespace

// Never destroyed: the module's objects may convert parameters while exit destroys the static
// objects.
const std::map<std::string, std::type_index>& client_param_types() {
    using ParamTypes = std::map<std::string, std::type_index>;
    static const common::NeverDestroyed<ParamTypes> types(ParamTypes{
        {"client_name", typeid(std::string)},
        {"query_timeout", typeid(std::uint32_t)},
        {"pass_read_timeout", typeid(std::uint32_t)},
        {"server_file_load_timeout", typeid(std::uint32_t)},
        {"connection_timeout", typeid(std::uint32_t)},
        {"reconnect_timeout", typeid(std::uint32_t)},
        {"max_reads_queued", typeid(std::uint64_t)},
        {"max_message_size", typeid(std::uint64_t)},
        {"max_server_read_failures", typeid(std::uint64_t)},
    });
    return types.get();
}

std::pair<bool, std::string> str_list_to_std_string(const py::list& items) {
    std::string text;
    for (const auto item : items) {
        // Stops at the first item that is not a str and returns the partial text with false;
        // to_parameter_text turns that into an error.
        if (!PyUnicode_Check(item.ptr())) {
            return {false, text};
        }
        // A blank goes before each item once the text is non-empty, so ["", "x"] gives "x" but
        // ["a", "", "b"] gives "a  b" with two blanks.
        if (!text.empty()) {
            text += ' ';
        }
        text += item.cast<std::string>();
    }
    return {true, text};
}

void set_metadata_value(Metadata& metadata, const std::string& key, py::handle value, std::type_index target) {
    if (target == typeid(std::string)) {
        metadata.insert(key, to_parameter_text(value));
    } else if (target == typeid(bool)) {
        metadata.insert(key, value.cast<bool>());
    } else if (target == typeid(std::int32_t)) {
        metadata.insert(key, value.cast<std::int32_t>());
    } else if (target == typeid(std::uint32_t)) {
        metadata.insert(key, value.cast<std::uint32_t>());
    } else if (target == typeid(std::uint64_t)) {
        // Kept as unsigned long, the type this entry is inserted under.
        metadata.insert(key, static_cast<unsigned long>(value.cast<std::uint64_t>()));
    } else if (target == typeid(float)) {
        // Read as a double, then narrowed to float, so precision beyond float is lost.
        metadata.insert(key, static_cast<float>(value.cast<double>()));
    } else {
        throw std::runtime_error("No conversion for the type of parameter '" + key + "'.");
    }
}

bool convert_client_parameters(const py::dict& values, ClientParameters& out) {
    try {
        const client_options::RegisteredClientOptions options;
        for (const auto& item : values) {
            const auto key = item.first.cast<std::string>();
            // Registered options are checked first, so a key listed both there and in
            // client_param_types takes the registered type.
            if (const auto option = options.m_option_types.find(key); option != options.m_option_types.end()) {
                set_metadata_value(out.params, key, item.second, option->second);
            } else if (const auto own = client_param_types().find(key); own != client_param_types().end()) {
                set_metadata_value(out.params, key, item.second, own->second);
            } else if (key == "priority") {
                out.priority = item.second.cast<tavik::Read::Priority>();
            } else {
                // An unknown key ends the loop; entries converted before it are already in out,
                // which is why the caller discards out on false.
                return false;
            }
        }
    } catch (const std::exception&) {
        // Any failed cast, including a key that is not a str, becomes false instead of
        // propagating.
        return false;
    }
    return true;
}

}  // namespace tavik::python
