/*
 * Fills containers from inside this separately built module, so every value, string and buffer in
 * them is made by the module's own compiled copy of the metadata and data view code. fill_metadata
 * and fill_views write into containers the caller owns. holds_raw_signal lets the module read back
 * a signal view after the caller's code has copied, moved or cleared it.
 */
#include "foreign_module.h"

#include <cstdint>
#include <vector>

namespace foreign_module {

using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataTable;
using vorn::data_wrappers::DataView;

void fill_metadata(vorn::data_wrappers::Metadata& metadata) {
    metadata.insert("k0", true);
    metadata.insert("k1", static_cast<signed char>(-8));
    metadata.insert("k2", static_cast<unsigned char>(250));
    metadata.insert("k3", static_cast<short>(-1600));
    metadata.insert("k4", static_cast<unsigned short>(65000));
    metadata.insert("k5", -32);
    metadata.insert("k6", 32u);
    metadata.insert("k7", -64L);
    metadata.insert("k8", 64UL);
    metadata.insert("k9", 0.25f);
    metadata.insert("k10", 0.125);
    // The string is longer than common small-string storage, so its characters sit in heap memory
    // allocated by this module.
    metadata.emplace("k11", std::string("a string long enough to live on the heap"));
    metadata.set<read_data::read_id>("foreign-read");
}

void fill_views(Views& views) {
    std::vector<std::int16_t> signal(SIGNAL_LENGTH);
    for (int i = 0; i < SIGNAL_LENGTH; ++i) {
        // Sample i is i - 2000, so the 4000 samples run from -2000 to 1999, all within int16
        // range; holds_raw_signal checks this same pattern.
        signal[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i - 2000);
    }
    DataView raw(signal, true);
    raw.get_attributes().insert("offset", 10.0f);
    raw.get_attributes().emplace("unit", std::string("picoampere, as a long heap string"));
    views.emplace(RAW_SIGNAL, std::move(raw));

    std::string bases(300, 'A');
    views.emplace(SEQUENCE, DataView(bases, true));

    DataTable table;
    table.add_field("Genome", DataSetType::CHAR_ARRAY, 253);
    table.add_field("Start", DataSetType::INT32, 0);
    table.allocate_rows(2);
    // Row 1 of Start is set to 77. Start sits at byte 256, after the 254 bytes Genome takes, so
    // the owner test finds the value one row plus 256 bytes into the buffer.
    table.view_field<int>("Start")[1] = 77;
    views.emplace(TABLE, DataView(table));
}

bool holds_raw_signal(const DataView& view) {
    if (view.get_type() != DataSetType::INT16 || view.get_size() != SIGNAL_LENGTH) {
        return false;
    }
    const std::int16_t* samples = view.get_data<std::int16_t>();
    for (int i = 0; i < SIGNAL_LENGTH; ++i) {
        if (samples[i] != i - 2000) {
            return false;
        }
    }
    return true;
}

}  // namespace foreign_module
