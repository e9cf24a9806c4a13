#include "common/tracing/trace_domain_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace common::diagnostics::tracing::details {
namespace {

void erase_all(std::string& text, const char* word) {
    const std::string needle(word);
    // Search again from the start after each removal: a removal can join two halves
    // into a new occurrence.
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle)) {
        text.erase(pos, needle.size());
    }
}

}  // namespace

std::string type_domain_name(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(type.name());
    // The constant-initialised texts: a domain may be resolved while static objects
    // of this file are still unbuilt.
    erase_all(name, common::details::VS_CLASS_PREFIX_TEXT);
    erase_all(name, common::details::VS_STRUCT_PREFIX_TEXT);
    return name;
}

std::string quillet_domain_name(const std::type_info& type) {
    return QUILLET_PREFIX_TEXT + type_domain_name(type);
}

}  // namespace common::diagnostics::tracing::details
