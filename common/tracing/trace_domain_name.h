// Trace domain names: the demangled name of a traced type, and its high-frequency
// ("quillet") twin for per-read and per-request events.
#pragma once

#include <string>
#include <typeinfo>

namespace common::details {

// Prefixes some compilers put in front of type names; removed from domain names.
// Constant-initialised, so safe to use while static objects are being built or destroyed.
constexpr const char VS_CLASS_PREFIX_TEXT[] = "class ";
constexpr const char VS_STRUCT_PREFIX_TEXT[] = "struct ";

}  // namespace common::details

namespace common::diagnostics::tracing::details {

// Prefix of the high-frequency domains; only an exact rule enables such a domain.
constexpr const char QUILLET_PREFIX_TEXT[] = "quillet::";

// The domain of a type: its demangled name (the raw name when demangling fails) with
// every "class " and then every "struct " removed.
std::string type_domain_name(const std::type_info& type);

// The high-frequency domain of a type: QUILLET_PREFIX_TEXT followed by its domain.
std::string quillet_domain_name(const std::type_info& type);

}  // namespace common::diagnostics::tracing::details
