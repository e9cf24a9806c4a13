#pragma once
// tavik::server_query::LampKitDefinition: one LAMP kit a basecall server knows, as the kit
// query returns it, with its target names and the names of its barcodes.
//
// An immutable value: copies share one implementation record and cost a reference-count
// update; any number of threads may copy and read definitions at once.

#include <memory>
#include <string>
#include <vector>

#include "tavik/export.h"

namespace tavik::server_query {

class TAVIK_EXPORT LampKitDefinition {
public:
    /// A kit whose `first_index` is negative or whose `last_index` is below it has no index
    /// range: `barcode_name_pattern` is then its one fixed name.
    LampKitDefinition(std::string kit_name, int first_index, int last_index, std::string barcode_name_pattern,
                      std::vector<std::string> targets);

    std::string kit_name() const;
    int first_index() const;
    int last_index() const;
    /// The target names, shared by every copy; valid while any copy exists.
    const std::vector<std::string>& targets() const;

    /// The fixed name of a kit without range, else the pattern formatted with `index` (never with
    /// the 12a form). Throws std::out_of_range for an index outside the range,
    /// std::runtime_error "Invalid normalised pattern: ..." for a malformed pattern.
    std::string generate_barcode_name(int index) const;

    struct LampKitDefinitionImpl;

private:
    std::shared_ptr<const LampKitDefinitionImpl> m_impl;
};

}  // namespace tavik::server_query
