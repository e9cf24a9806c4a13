/*
 * Range rules shared by the kit definitions: whether a kit has an index range at all, and a throw
 * for an index outside it.
 */
#include "client_api/kit_index_range.h"

#include <stdexcept>

namespace tavik::server_query {

// Example: 1 and 12 give true; -1 and 5, or 4 and 3, give false; 7 and 7 is a one-index range.
bool has_index_range(int first_index, int last_index) { return first_index >= 0 && last_index >= first_index; }

void check_index_in_range(const std::string& lookup, int index, int first, int last) {
    if (index < first || index > last) {
        throw std::out_of_range(lookup + " index " + std::to_string(index) + " out of range [" +
                                std::to_string(first) + " .. " + std::to_string(last) + "]");
    }
}

}  // namespace tavik::server_query
