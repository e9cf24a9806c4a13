#pragma once
// tavik::server_query::BarcodeKitDefinition: one barcode kit a basecall server knows, as the
// kit query returns it, and the names of its barcodes.
//
// An immutable value: copies share one implementation record and cost a reference-count
// update; any number of threads may copy and read definitions at once.

#include <memory>
#include <string>

#include "tavik/export.h"

namespace tavik::server_query {

class TAVIK_EXPORT BarcodeKitDefinition {
public:
    /// `first_index` .. `last_index` (inclusive) are the outer barcodes, `first_inner_index` ..
    /// `last_inner_index` the inner ones of a dual kit. A kit whose `first_index` is negative or
    /// whose `last_index` is below it has no index range: `barcode_name_pattern` is then its one
    /// fixed name. `uses_barcode_12a` names index 12 with an "a" appended.
    BarcodeKitDefinition(std::string kit_name, int first_index, int last_index, int first_inner_index,
                         int last_inner_index, bool is_dual, bool is_both_ends, bool uses_barcode_12a,
                         std::string barcode_name_pattern);

    std::string kit_name() const;
    int first_index() const;
    int last_index() const;
    int first_inner_index() const;
    int last_inner_index() const;
    bool is_dual() const;
    bool is_both_ends() const;

    /// The name of one barcode: the fixed name of a kit without range; for a dual kit the joined
    /// outer and inner names ("barcode_external01_internal02"); otherwise the outer name (the
    /// inner index is not looked at). Throws std::out_of_range naming the index that lies outside
    /// its range (the outer one first), std::runtime_error "Invalid normalised pattern: ..." for
    /// a malformed pattern.
    std::string generate_barcode_name(int outer_index, int inner_index) const;

    struct KitDefinitionImpl;

private:
    std::shared_ptr<const KitDefinitionImpl> m_impl;
};

}  // namespace tavik::server_query
