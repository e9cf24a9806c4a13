/*
 * Describes a barcode kit by an immutable implementation that every copy of a definition shares,
 * holding the kit's index ranges, flags and name pattern. The accessors read that implementation
 * directly, and generate_barcode_name turns an outer index, and for a dual kit an inner index too,
 * into a name through the naming helpers. A kit whose outer bounds has_index_range rejects gets
 * its pattern back unformatted. A single kit formats the outer index, and a dual kit formats both
 * and joins them.
 */
#include "tavik/barcode_kit_definition.h"

#include <stdexcept>
#include <utility>

#include "client_api/barcode_naming.h"
#include "client_api/kit_index_range.h"

namespace tavik::server_query {

// The fields are set once at construction and then held const, so no member changes them.
struct BarcodeKitDefinition::KitDefinitionImpl {
    std::string kit_name;
    int first_index;
    int last_index;
    int first_inner_index;
    int last_inner_index;
    bool is_dual;
    bool is_both_ends;
    bool uses_barcode_12a;
    std::string barcode_name_pattern;

    // The index is checked against the outer bounds before the shared pattern formats it;
    // get_inner_barcode below differs only in the bounds it checks.
    std::string get_outer_barcode(int index) const {
        check_index_in_range("get_outer_barcode", index, first_index, last_index);
        return vorn::util::barcode_naming::generate_normalised_id(barcode_name_pattern, index, uses_barcode_12a);
    }

    std::string get_inner_barcode(int index) const {
        check_index_in_range("get_inner_barcode", index, first_inner_index, last_inner_index);
        return vorn::util::barcode_naming::generate_normalised_id(barcode_name_pattern, index, uses_barcode_12a);
    }
};

// Both strings are moved into an implementation made const and shared, so copies of a definition
// share one set of fields and none can alter it.
BarcodeKitDefinition::BarcodeKitDefinition(std::string kit_name, int first_index, int last_index,
                                           int first_inner_index, int last_inner_index, bool is_dual,
                                           bool is_both_ends, bool uses_barcode_12a,
                                           std::string barcode_name_pattern)
    : m_impl(std::make_shared<const KitDefinitionImpl>(
          KitDefinitionImpl{std::move(kit_name), first_index, last_index, first_inner_index, last_inner_index,
                            is_dual, is_both_ends, uses_barcode_12a, std::move(barcode_name_pattern)})) {}

std::string BarcodeKitDefinition::kit_name() const { return m_impl->kit_name; }
int BarcodeKitDefinition::first_index() const { return m_impl->first_index; }
int BarcodeKitDefinition::last_index() const { return m_impl->last_index; }
int BarcodeKitDefinition::first_inner_index() const { return m_impl->first_inner_index; }
int BarcodeKitDefinition::last_inner_index() const { return m_impl->last_inner_index; }
bool BarcodeKitDefinition::is_dual() const { return m_impl->is_dual; }
bool BarcodeKitDefinition::is_both_ends() const { return m_impl->is_both_ends; }

// Take a dual kit with pattern "barcode%02i", outer index 5 and inner index 2: the parts are
// "barcode05" and "barcode02", and the joined name is "barcode_external05_internal02".
std::string BarcodeKitDefinition::generate_barcode_name(int outer_index, int inner_index) const {
    // When the outer bounds do not form a range, the pattern itself is the name and neither index
    // is checked.
    if (!has_index_range(m_impl->first_index, m_impl->last_index)) {
        return m_impl->barcode_name_pattern;
    }
    if (!m_impl->is_dual) {
        return m_impl->get_outer_barcode(outer_index);
    }
    // The outer index is formatted first, so an outer failure surfaces before the inner one is
    // checked.
    const std::string outer = m_impl->get_outer_barcode(outer_index);
    const std::string inner = m_impl->get_inner_barcode(inner_index);
    return vorn::util::barcode_naming::generate_dual_normalised_id(outer, inner);
}

}  // namespace tavik::server_query
