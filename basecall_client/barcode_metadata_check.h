#pragma once
// Consistency of a read's classification metadata: the barcode and LAMP keys come all together
// (a classified read) or not at all. A read with some but not all of them was damaged somewhere
// on its way; the read buffer traces such reads where they pass through it.
//
// A pure function: safe from any thread.

#include <optional>
#include <string>

#include "data_wrappers/metadata.h"

namespace basecall_service {

// Empty when the keys agree; otherwise the text naming the first key, in list order, whose
// presence differs from that of "barcode_arrangement": " Missing metadata key,
// barcode_arrangement is present but <key> is missing." or " Unexpected metadata key,
// barcode_arrangement is missing but <key> is present.".
std::optional<std::string> barcode_metadata_mismatch(const vorn::data_wrappers::Metadata& metadata);

}  // namespace basecall_service
