/*
 * Finds a reference name by a linear scan of the list, where the first match wins, and turns an
 * index back into its name; -1 means no reference in both directions.
 */
#include "bam/reference_names.h"

namespace vorn::bam::util::internal {

int32_t get_ref_index(const std::vector<RefSeq>& refs, const std::string& name) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (refs[i].name == name) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool get_ref_name(const std::vector<RefSeq>& refs, int32_t id, std::string& name) {
    if (id == -1) {
        name = "*";
        return true;
    }
    // The sign check comes first, so the cast to size_t cannot wrap a negative id into range.
    if (id < 0 || static_cast<std::size_t>(id) >= refs.size()) {
        return false;
    }
    name = refs[static_cast<std::size_t>(id)].name;
    return true;
}

}  // namespace vorn::bam::util::internal
