#pragma once
// The index range of a barcode or LAMP kit, shared by both kinds of kit definition.
// Internal to the library; pure functions.

#include <string>

namespace tavik::server_query {

/// False for a kit without range: a negative first index, or a last index below it.
bool has_index_range(int first_index, int last_index);

/// Throws std::out_of_range "<lookup> index <index> out of range [<first> .. <last>]" unless
/// first <= index <= last.
void check_index_in_range(const std::string& lookup, int index, int first, int last);

}  // namespace tavik::server_query
