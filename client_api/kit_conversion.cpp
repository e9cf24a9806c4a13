/*
 * Copies each field of the query layer's barcode and LAMP kit records into the exported kit
 * definitions, one for one, with no checks or changes.
 */
#include "client_api/kit_conversion.h"

namespace tavik::server_query {

BarcodeKitDefinition create_barcode_kit_definition(const basecall_service::server_proxy::BarcodeKit& kit) {
    // The arguments must follow the constructor's parameter order; several are plain ints or
    // bools, so a swap would still compile.
    return BarcodeKitDefinition(kit.kit_name, kit.first_index, kit.last_index, kit.first_inner_index,
                                kit.last_inner_index, kit.is_dual, kit.is_both_ends, kit.uses_barcode_12a,
                                kit.barcode_name_pattern);
}

LampKitDefinition create_lamp_kit_definition(const basecall_service::server_proxy::LampKit& kit) {
    return LampKitDefinition(kit.kit_name, kit.first_index, kit.last_index, kit.barcode_name_pattern, kit.targets);
}

}  // namespace tavik::server_query
