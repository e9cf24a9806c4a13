#pragma once
// The barcode, adapter, primer and LAMP classification of a called read, written into the
// read's metadata as sixty keys (names and order are what callers read). Absent nested tables
// and strings read as empty: their keys get "" and 0.
//
// Pure function over a verified reply; the metadata belongs to the calling thread.

#include "data_wrappers/metadata.h"
#include "ipc_tools/schema/tavik_ipc_generated.h"

namespace basecall_service {

/// Writes every classification key from `results`, replacing earlier values.
void write_barcode_results(const tavik_ipc::BarcodeArrangementResults& results,
                           vorn::data_wrappers::Metadata& metadata);

}  // namespace basecall_service
