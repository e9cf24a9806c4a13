#pragma once
// Reading the optional parts of a verified server reply: an absent string reads as empty, an
// absent table as one without fields (every accessor then gives its default), an absent vector
// as holding nothing. Nothing the server may leave out is dereferenced unchecked.
//
// Pure functions; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include <flatbuffers/flatbuffers.h>

#include "data_wrappers/metadata.h"

namespace basecall_service {

/// The string's text, or "" when absent.
std::string text_of(const flatbuffers::String* text);
/// Appends the string's text to `out` (nothing when absent), without an intermediate copy.
void append_text_of(const flatbuffers::String* text, std::string& out);
/// Stores the string's text (or "") under `key`, replacing any value there.
void put_text(vorn::data_wrappers::Metadata& metadata, const std::string& key, const flatbuffers::String* text);

/// The number of elements, or 0 when absent.
template <typename T>
std::size_t count_of(const flatbuffers::Vector<T>* values) {
    return values == nullptr ? 0 : values->size();
}

namespace detail {
/// A buffer whose root is a table without fields, shared by every table type.
const std::uint8_t* empty_table_buffer();
}  // namespace detail

/// The table, or a table of the same type without fields when absent.
template <typename Table>
const Table& table_or_empty(const Table* table) {
    return table != nullptr ? *table : *flatbuffers::GetRoot<Table>(detail::empty_table_buffer());
}

}  // namespace basecall_service
