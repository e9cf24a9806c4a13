// Identifiers of a read's datasets, and the map that holds a read's data views.
// The enumerator names are also the keys under which the Python binding exposes the datasets.
#pragma once

#include <cstdint>
#include <map>

#include "data_wrappers/data_view.h"

enum class dataset : std::uint32_t {
    raw_data = 0,        // raw signal, 16-bit signed samples
    sequence = 3,        // called bases, one string
    qstring = 4,         // quality string, one character per base (Phred + 33)
    movement = 5,        // move table, one unsigned byte per block
    flipflop_trace = 6,  // unsigned bytes, 8 per block
    state_data = 7,      // 32-bit floats, "state_size" values per block
    rle_base = 8,
    rle_shape = 9,
    rle_scale = 10,
    rle_weight = 11,
    rle_index = 12,
    rle_runlength = 13,
    base_mod_probs = 14,  // unsigned bytes, sequence length x modification alphabet size
    align_results = 15,   // alignment results table
};
static_assert(sizeof(dataset) == 4, "dataset is a 32-bit enumeration");

// A read's datasets in ascending id order.
using DatasetMap = std::map<dataset, vorn::data_wrappers::DataView>;
