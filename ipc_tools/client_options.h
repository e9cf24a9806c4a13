#pragma once
// Registry of the client options that may travel to the server in the connection string,
// with the value type the server reads each one as. Options are written in registration
// order, so the order of the list is part of the wire format.
//
// Thread-safety: an instance is immutable after construction; every user builds its own.

#include <map>
#include <string>
#include <typeindex>
#include <vector>

namespace client_options {

class RegisteredClientOptions {
public:
    /// Registers the fixed set of options, in their wire order.
    RegisteredClientOptions();

    /// Option name -> the value type the server reads (the type the options map stores).
    std::map<std::string, std::type_index> m_option_types;
    /// The same names, in registration order.
    std::vector<std::string> m_option_names;

private:
    template <typename T>
    void add(const char* name);
};

}  // namespace client_options
