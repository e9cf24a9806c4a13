// Text of one metadata value of a read, and the display tag of a read within its family.
#include <cstdint>
#include <string>

#include "interfaces/read_holder.h"
#include "interfaces/value_formatter.h"

namespace interfaces {

namespace {

using vorn::data_wrappers::Metadata;

// Renders the value under `key` when it has exactly type T; false when it has another type.
template <typename T, typename Render>
bool render_as(const Metadata& metadata, const std::string& key, std::string& text,
               Render render) {
    T* value = nullptr;
    if (!metadata.extract<T>(key, value)) {
        return false;
    }
    text = render(*value);
    return true;
}

template <typename T>
bool render_integer(const Metadata& metadata, const std::string& key, std::string& text) {
    // Narrow integers are widened so that an 8-bit value is written as a number, not a character.
    return render_as<T>(metadata, key, text, [](T value) {
        if constexpr (sizeof(T) < sizeof(int32_t)) {
            return std::to_string(static_cast<int32_t>(value));
        } else {
            return std::to_string(value);
        }
    });
}

}  // namespace

std::string ReadHolder::get_by_name(const std::string& name) const {
    if (!metadata.exists(name)) {
        return std::string();
    }
    const common::ValueFormatter formatter;
    const auto with_formatter = [&formatter](const auto& value) { return formatter.format(value); };
    std::string text;
    if (render_as<std::string>(metadata, name, text, with_formatter) ||
        render_as<float>(metadata, name, text, with_formatter) ||
        render_as<double>(metadata, name, text, with_formatter) ||
        render_as<bool>(metadata, name, text, with_formatter) ||
        render_integer<signed char>(metadata, name, text) ||
        render_integer<unsigned char>(metadata, name, text) ||
        render_integer<short>(metadata, name, text) ||
        render_integer<unsigned short>(metadata, name, text) ||
        render_integer<int>(metadata, name, text) ||
        render_integer<unsigned int>(metadata, name, text) ||
        render_integer<long>(metadata, name, text) ||
        render_integer<unsigned long>(metadata, name, text)) {
        return text;
    }
    return "unsupported_type";
}

std::string ReadHolder::get_display_tag(const std::pair<uint64_t, uint64_t>& tags) {
    return "read " + std::to_string(tags.first) + " : " + std::to_string(tags.second);
}

}  // namespace interfaces
