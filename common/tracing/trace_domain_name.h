// Trace domain names: the demangled name of a traced type, and its high-frequency
// ("quillet") twin for per-read and per-request events.
#pragma once

#include <string>
#include <typeinfo>

namespace common::details {

// Prefixes some compilers put in front of type names; removed from domain names.
// The constant-initialised texts are safe to use while static objects are being built.
constexpr const char VS_CLASS_PREFIX_TEXT[] = "class ";
constexpr const char VS_STRUCT_PREFIX_TEXT[] = "struct ";
const std::string VS_CLASS_PREFIX = VS_CLASS_PREFIX_TEXT;
const std::string VS_STRUCT_PREFIX = VS_STRUCT_PREFIX_TEXT;

}  // namespace common::details

namespace common::diagnostics::tracing::details {

constexpr const char QUILLET_PREFIX_TEXT[] = "quillet::";
// Prefix of the high-frequency domains; only an exact rule enables such a domain.
const std::string QUILLET_PREFIX = QUILLET_PREFIX_TEXT;

// The domain of a type: its demangled name (the raw name when demangling fails) with
// every "class " and then every "struct " removed.
std::string type_domain_name(const std::type_info& type);

// The high-frequency domain of a type: QUILLET_PREFIX followed by its domain.
std::string quillet_domain_name(const std::type_info& type);

}  // namespace common::diagnostics::tracing::details
