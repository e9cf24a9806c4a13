/*
 * Builds the list of client options that may travel in the connection string, each paired with the
 * type its value is read as. The vector gives the wire order and the map gives the type lookup,
 * and each add call fills both.
 */
#include "ipc_tools/client_options.h"

#include <cstdint>

namespace client_options {

template <typename T>
void RegisteredClientOptions::add(const char* name) {
    // The map keeps the first type given for a name while the vector keeps every call, so a
    // repeated name would appear twice in the wire order but with only one type.
    m_option_types.emplace(name, std::type_index(typeid(T)));
    m_option_names.emplace_back(name);
}

RegisteredClientOptions::RegisteredClientOptions() {
    // Every type used here (string, int32_t, uint32_t, uint64_t, bool, float) has a reader in
    // option_readers, so a registered option present in a parsed string finds its reader.
    add<std::string>("barcode_kits");
    add<int32_t>("num_extra_bases_trim");
    add<bool>("require_barcodes_both_ends");
    add<bool>("allow_inferior_barcodes");
    add<bool>("detect_barcodes");
    add<bool>("detect_adapter");
    add<bool>("detect_primer");
    add<bool>("detect_mid_strand_barcodes");
    add<bool>("detect_mid_strand_adapter");
    add<float>("min_score_barcode_front");
    add<float>("min_score_barcode_rear");
    add<float>("min_score_barcode_mask");
    add<float>("min_score_barcode_mid");
    add<float>("min_score_adapter_mid");
    add<float>("min_score_adapter");
    add<float>("min_score_primer");
    add<bool>("enable_trim_barcodes");
    add<bool>("trim_adapters");
    add<bool>("trim_primers");
    add<std::string>("lamp_kit");
    add<float>("min_score_lamp");
    add<float>("min_score_lamp_mask");
    add<float>("min_score_lamp_target");
    add<uint64_t>("additional_lamp_context_bases");
    add<uint64_t>("min_length_lamp_context");
    add<uint64_t>("min_length_lamp_target");
    add<std::string>("align_ref");
    add<std::string>("align_type");
    add<std::string>("bed_file");
    add<std::string>("minimap_opt_string");
    add<bool>("move_and_trace_enabled");
    add<bool>("post_out");
    add<bool>("do_read_splitting");
    add<uint32_t>("max_read_split_depth");
    add<float>("min_score_read_splitting");
    add<std::string>("barcode_list");
    add<bool>("pair_by_channel");
}

}  // namespace client_options
