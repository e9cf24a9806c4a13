#pragma once
// Reading the metadata values that SAM rendering relies on, with the container's missing-key
// error for a value that is required but absent or of another type.

#include <stdexcept>
#include <string>

#include "common/never_destroyed.h"
#include "data_wrappers/metadata.h"

namespace interfaces::sam_text {

/// The container's missing-key error: "Key '<key>' not found.".
inline std::out_of_range missing_key(const std::string& key) {
    return std::out_of_range("Key '" + key + "' not found.");
}

/// The value under `key`, which must be present with exactly type T.
template <typename T>
const T& required(const vorn::data_wrappers::Metadata& metadata, const std::string& key) {
    T* value = nullptr;
    if (!metadata.extract<T>(key, value)) {
        throw missing_key(key);
    }
    return *value;
}

/// The value under `key`, or null when it is absent; a present value must have type T.
template <typename T>
const T* optional(const vorn::data_wrappers::Metadata& metadata, const std::string& key) {
    return metadata.exists(key) ? &required<T>(metadata, key) : nullptr;
}

/// The string under `key`, or null when it is absent or of another type.
inline const std::string* string_if_any(const vorn::data_wrappers::Metadata& metadata,
                                        const std::string& key) {
    std::string* value = nullptr;
    return metadata.extract<std::string>(key, value) ? value : nullptr;
}

/// The string under `key`, or the empty text when it is absent or of another type.
inline const std::string& string_or_empty(const vorn::data_wrappers::Metadata& metadata,
                                          const std::string& key) {
    static const common::NeverDestroyed<std::string> empty;
    const std::string* value = string_if_any(metadata, key);
    return value != nullptr ? *value : empty.get();
}

}  // namespace interfaces::sam_text
