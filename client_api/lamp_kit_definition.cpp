/*
 * A LAMP kit definition keeps its name, index range, name pattern and targets in one immutable
 * record that copies of the definition share. generate_barcode_name returns the pattern unchanged
 * for a kit without a range; otherwise it checks the index against the range and builds the
 * barcode name from the pattern and that index.
 */
#include "tavik/lamp_kit_definition.h"

#include <utility>

#include "client_api/barcode_naming.h"
#include "client_api/kit_index_range.h"

namespace tavik::server_query {

// Built once as a shared_ptr to const, so no method changes it and copies of a definition point at
// the same record.
struct LampKitDefinition::LampKitDefinitionImpl {
    std::string kit_name;
    int first_index;
    int last_index;
    std::string barcode_name_pattern;
    std::vector<std::string> targets;

    std::string get_barcode(int index) const {
        // Example: with range 1..12, index 13 throws std::out_of_range "get_barcode index 13 out
        // of range [1 .. 12]" before any name is built.
        check_index_in_range("get_barcode", index, first_index, last_index);
        return vorn::util::barcode_naming::generate_normalised_id(barcode_name_pattern, index, false);
    }
};

LampKitDefinition::LampKitDefinition(std::string kit_name, int first_index, int last_index,
                                     std::string barcode_name_pattern, std::vector<std::string> targets)
    : m_impl(std::make_shared<const LampKitDefinitionImpl>(LampKitDefinitionImpl{
          std::move(kit_name), first_index, last_index, std::move(barcode_name_pattern), std::move(targets)})) {}

std::string LampKitDefinition::kit_name() const { return m_impl->kit_name; }
int LampKitDefinition::first_index() const { return m_impl->first_index; }
int LampKitDefinition::last_index() const { return m_impl->last_index; }
const std::vector<std::string>& LampKitDefinition::targets() const { return m_impl->targets; }

// A kit without a range (negative first index, or last below first) has a single name, the pattern
// itself, whatever index is passed.
std::string LampKitDefinition::generate_barcode_name(int index) const {
    if (!has_index_range(m_impl->first_index, m_impl->last_index)) {
        return m_impl->barcode_name_pattern;
    }
    return m_impl->get_barcode(index);
}

}  // namespace tavik::server_query
