#pragma once
// The kit records of the query layer turned into the exported kit definitions.
// Internal to the library; pure functions.

#include "client_api/server_proxy.h"
#include "tavik/barcode_kit_definition.h"
#include "tavik/lamp_kit_definition.h"

namespace tavik::server_query {

BarcodeKitDefinition create_barcode_kit_definition(const basecall_service::server_proxy::BarcodeKit& kit);
LampKitDefinition create_lamp_kit_definition(const basecall_service::server_proxy::LampKit& kit);

}  // namespace tavik::server_query
