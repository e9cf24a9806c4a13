/*
 * Looks up one entry by exact name in the server's configuration reply: either a configuration,
 * copied into ConfigDetails, or an alignment index, giving its SAM header. Each search returns at
 * its first match, so later entries of the same name are ignored; a null reply, vector or entry
 * yields none.
 */
#include "basecall_client/server_config_lookup.h"

#include "basecall_client/received_fields.h"

namespace basecall_service {

boost::optional<interfaces::ConfigDetails> find_config_details(const tavik_ipc::ConfigData* data,
                                                               const std::string& config_name) {
    const auto* configurations = data == nullptr ? nullptr : data->configurations();
    if (configurations == nullptr) {
        return boost::none;
    }
    for (const tavik_ipc::Configuration* entry : *configurations) {
        // An absent entry name reads as empty, so it can match only an empty config_name.
        if (entry == nullptr || text_of(entry->name()) != config_name) {
            continue;
        }
        interfaces::ConfigDetails details;
        details.qscore_offset = entry->qscore_offset();
        details.qscore_scale = entry->qscore_scale();
        details.temp_weight = entry->temp_weight();
        details.temp_bias = entry->temp_bias();
        details.model_stride = entry->model_stride();
        details.label_length = entry->label_length();
        // Taken from the argument, which equals the entry's name here, so the name is not read
        // from the entry a second time.
        details.config_name = config_name;
        details.model_type = text_of(entry->model_type());
        details.model_version_id = text_of(entry->model_version_id());
        details.int8_mode = entry->int8_mode();
        details.duplex = entry->duplex();
        return details;
    }
    return boost::none;
}

boost::optional<std::string> find_alignment_file_header(const tavik_ipc::ConfigData* data,
                                                        const std::string& index) {
    const auto* indices = data == nullptr ? nullptr : data->alignment_indices();
    if (indices == nullptr) {
        return boost::none;
    }
    for (const tavik_ipc::AlignmentIndexData* entry : *indices) {
        if (entry != nullptr && text_of(entry->index_name()) == index) {
            // A matching index without a header still answers, with an empty string, which differs
            // from none for no match.
            return text_of(entry->alignment_file_header());
        }
    }
    return boost::none;
}

}  // namespace basecall_service
