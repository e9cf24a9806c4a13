/*
 * Checks that a read's classification keys are present all together or not at all. It compares
 * each listed key's presence with that of "barcode_arrangement" and reports the first key that
 * differs.
 */
#include "basecall_client/barcode_metadata_check.h"

#include <array>

namespace basecall_service {

namespace {

constexpr char ANCHOR_KEY[] = "barcode_arrangement";

// The keys a classified read carries, in the order they are compared.
constexpr std::array<const char*, 21> CLASSIFICATION_KEYS = {
    "barcode_arrangement",     "barcode_full_arrangement", "barcode_kit",
    "barcode_variant",         "barcode_score",            "barcode_front_id",
    "barcode_front_score",     "barcode_front_refseq",     "barcode_front_foundseq",
    "barcode_front_begin_index", "barcode_rear_id",        "barcode_rear_score",
    "barcode_rear_refseq",     "barcode_rear_foundseq",    "barcode_rear_end_index",
    "barcode_mid_front_score", "barcode_mid_rear_score",   "lamp_barcode_id",
    "lamp_barcode_score",      "lamp_target_id",           "lamp_target_score",
};

}  // namespace

std::optional<std::string> barcode_metadata_mismatch(const vorn::data_wrappers::Metadata& metadata) {
    const bool present = metadata.exists(ANCHOR_KEY);
    for (const char* key : CLASSIFICATION_KEYS) {
        // The anchor is the list's first entry, so it always matches itself and real comparison
        // starts at "barcode_full_arrangement". With no classification key at all, every key
        // matches and the result is empty.
        if (metadata.exists(key) == present) {
            continue;
        }
        // Example: the anchor is present but "barcode_kit" is absent. The result is the
        // missing-key text naming barcode_kit, even if later keys are also absent.
        if (present) {
            return std::string(" Missing metadata key, barcode_arrangement is present but ") + key +
                   " is missing.";
        }
        return std::string(" Unexpected metadata key, barcode_arrangement is missing but ") + key +
               " is present.";
    }
    return std::nullopt;
}

}  // namespace basecall_service
