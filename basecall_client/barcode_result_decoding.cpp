/*
 * Copies a barcode arrangement reply into a read's metadata as flat keys. write_barcode_results
 * writes the top-level trims, score and names itself. It hands each nested match table to a helper
 * that builds key names from a prefix: put_barcode_end for barcode ends, put_element_end for
 * adapter and primer ends, put_mid for mid detections. Each table pointer goes through
 * table_or_empty before its fields are read, so a null table still yields a reference whose keys
 * get written.
 */
#include "basecall_client/barcode_result_decoding.h"

#include <cstdint>
#include <string>

#include "basecall_client/received_fields.h"

namespace basecall_service {

namespace {

using vorn::data_wrappers::Metadata;

// Length in bytes of the found sequence as the message holds it.
std::int32_t foundseq_length(const tavik_ipc::BarcodeResults& match) {
    return static_cast<std::int32_t>(count_of(match.foundseq()));
}

// A barcode end match: id, score, reference, found sequence and its length, then the index,
// which marks the begin of a front match and the end of a rear one.
void put_barcode_end(Metadata& metadata, const std::string& prefix, const tavik_ipc::BarcodeResults* table,
                     const char* index_key) {
    // The prefix and index_key are joined into one key name. For example, "barcode_front" with
    // "_begin_index" gives "barcode_front_begin_index", one of the keys the metadata consistency
    // check compares.
    const auto& match = table_or_empty(table);
    put_text(metadata, prefix + "_id", match.id());
    metadata.insert<float>(prefix + "_score", match.score());
    put_text(metadata, prefix + "_refseq", match.refseq());
    put_text(metadata, prefix + "_foundseq", match.foundseq());
    metadata.insert<std::int32_t>(prefix + "_foundseq_length", foundseq_length(match));
    metadata.insert<std::int32_t>(prefix + index_key, match.index());
}

// An adapter or primer end match: the same values as a barcode's, in their own order.
void put_element_end(Metadata& metadata, const std::string& prefix, const tavik_ipc::BarcodeResults* table,
                     const char* index_key) {
    // Writes the same six key names as put_barcode_end, but puts id, refseq, foundseq and index
    // before score and length.
    const auto& match = table_or_empty(table);
    put_text(metadata, prefix + "_id", match.id());
    put_text(metadata, prefix + "_refseq", match.refseq());
    put_text(metadata, prefix + "_foundseq", match.foundseq());
    metadata.insert<std::int32_t>(prefix + index_key, match.index());
    metadata.insert<float>(prefix + "_score", match.score());
    metadata.insert<std::int32_t>(prefix + "_foundseq_length", foundseq_length(match));
}

// Writes three keys per detection: "<prefix>_id", "<prefix>_score" and "<prefix>_end_index". It is
// used for both barcode mid sides and the adapter mid.
void put_mid(Metadata& metadata, const std::string& prefix, const tavik_ipc::BarcodeMidDetectResults* table) {
    const auto& match = table_or_empty(table);
    put_text(metadata, prefix + "_id", match.id());
    metadata.insert<float>(prefix + "_score", match.score());
    metadata.insert<std::int32_t>(prefix + "_end_index", match.end_index());
}

}  // namespace

// Key count: 7 top-level keys, 11 per barcode side (end match, inner id and score, mid), 4 LAMP, 3
// adapter mid and 6 for each of four adapter or primer ends. That gives 7 + 22 + 4 + 3 + 24 = 60.
void write_barcode_results(const tavik_ipc::BarcodeArrangementResults& results, Metadata& metadata) {
    metadata.insert<std::int32_t>("trim_front", results.trim_front());
    metadata.insert<std::int32_t>("trim_rear", results.trim_rear());
    metadata.insert<float>("barcode_score", results.barcode_score());
    put_text(metadata, "barcode_full_arrangement", results.barcode_full_arrangement());
    put_text(metadata, "barcode_kit", results.barcode_kit());
    put_text(metadata, "barcode_arrangement", results.barcode_arrangement());
    put_text(metadata, "barcode_variant", results.barcode_variant());

    put_barcode_end(metadata, "barcode_front", results.barcode_front(), "_begin_index");
    // The inner id and score are flat fields of the arrangement itself, not of the front match
    // table. They are written between the end match and its mid detection.
    put_text(metadata, "barcode_front_id_inner", results.barcode_front_id_inner());
    metadata.insert<float>("barcode_front_score_inner", results.barcode_front_score_inner());
    put_mid(metadata, "barcode_mid_front", results.barcode_mid_front());

    put_barcode_end(metadata, "barcode_rear", results.barcode_rear(), "_end_index");
    put_text(metadata, "barcode_rear_id_inner", results.barcode_rear_id_inner());
    metadata.insert<float>("barcode_rear_score_inner", results.barcode_rear_score_inner());
    put_mid(metadata, "barcode_mid_rear", results.barcode_mid_rear());

    // The LAMP table goes through the same table_or_empty step as the helpers' tables, so its four
    // keys are written even when the reply has no LAMP table.
    const auto& lamp = table_or_empty(results.lamp());
    put_text(metadata, "lamp_barcode_id", lamp.barcode_id());
    metadata.insert<float>("lamp_barcode_score", lamp.barcode_score());
    put_text(metadata, "lamp_target_id", lamp.target_id());
    metadata.insert<float>("lamp_target_score", lamp.target_score());

    put_mid(metadata, "adapter_mid", results.adapter_mid());
    put_element_end(metadata, "adapter_front", results.adapter_front(), "_begin_index");
    put_element_end(metadata, "adapter_rear", results.adapter_rear(), "_end_index");
    put_element_end(metadata, "primer_front", results.primer_front(), "_begin_index");
    put_element_end(metadata, "primer_rear", results.primer_rear(), "_end_index");
}

}  // namespace basecall_service
