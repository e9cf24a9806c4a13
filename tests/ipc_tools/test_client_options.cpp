// The registry of client options that travel in the connection string.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "ipc_tools/client_options.h"

namespace {

using client_options::RegisteredClientOptions;

// The wire order and the types the server reads, written out independently of the registry.
const std::vector<std::pair<std::string, std::type_index>>& expected_options() {
    // Built on first call and kept for the program's life. Entry order is the order the registry's
    // names must match, and types compare as std::type_index, so unsigned long, unsigned int and
    // int are all told apart.
    static const std::vector<std::pair<std::string, std::type_index>> options{
        {"barcode_kits", typeid(std::string)},
        {"num_extra_bases_trim", typeid(int)},
        {"require_barcodes_both_ends", typeid(bool)},
        {"allow_inferior_barcodes", typeid(bool)},
        {"detect_barcodes", typeid(bool)},
        {"detect_adapter", typeid(bool)},
        {"detect_primer", typeid(bool)},
        {"detect_mid_strand_barcodes", typeid(bool)},
        {"detect_mid_strand_adapter", typeid(bool)},
        {"min_score_barcode_front", typeid(float)},
        {"min_score_barcode_rear", typeid(float)},
        {"min_score_barcode_mask", typeid(float)},
        {"min_score_barcode_mid", typeid(float)},
        {"min_score_adapter_mid", typeid(float)},
        {"min_score_adapter", typeid(float)},
        {"min_score_primer", typeid(float)},
        {"enable_trim_barcodes", typeid(bool)},
        {"trim_adapters", typeid(bool)},
        {"trim_primers", typeid(bool)},
        {"lamp_kit", typeid(std::string)},
        {"min_score_lamp", typeid(float)},
        {"min_score_lamp_mask", typeid(float)},
        {"min_score_lamp_target", typeid(float)},
        {"additional_lamp_context_bases", typeid(unsigned long)},
        {"min_length_lamp_context", typeid(unsigned long)},
        {"min_length_lamp_target", typeid(unsigned long)},
        {"align_ref", typeid(std::string)},
        {"align_type", typeid(std::string)},
        {"bed_file", typeid(std::string)},
        {"minimap_opt_string", typeid(std::string)},
        {"move_and_trace_enabled", typeid(bool)},
        {"post_out", typeid(bool)},
        {"do_read_splitting", typeid(bool)},
        {"max_read_split_depth", typeid(unsigned int)},
        {"min_score_read_splitting", typeid(float)},
        {"barcode_list", typeid(std::string)},
        {"pair_by_channel", typeid(bool)},
    };
    return options;
}

// Comparing the whole name vector fails on a missing, extra, duplicated or reordered name.
TEST(RegisteredClientOptions, ListsEveryOptionOnceInWireOrder) {
    const RegisteredClientOptions registry;
    std::vector<std::string> names;
    for (const auto& option : expected_options()) {
        names.push_back(option.first);
    }
    EXPECT_EQ(registry.m_option_names, names);
    // The type table is looked up by name with find, so it holds one entry per key. Equal size
    // here, plus the next test finding every expected name, leaves no room for an entry with no
    // matching name.
    EXPECT_EQ(registry.m_option_types.size(), names.size());
}

TEST(RegisteredClientOptions, TypesEachOptionAsTheServerReadsIt) {
    const RegisteredClientOptions registry;
    for (const auto& option : expected_options()) {
        // Each expected name must be present before its entry is read.
        const auto found = registry.m_option_types.find(option.first);
        // ASSERT ends the test at the first missing name, because dereferencing end() on the next
        // line would be undefined. The streamed name shows which option failed.
        ASSERT_NE(found, registry.m_option_types.end()) << option.first;
        EXPECT_EQ(found->second, option.second) << option.first;
    }
}

}  // namespace
