// A small shared object built like the Python binding: hidden visibility, its own compiled copy
// of the metadata container and the data views, and its own buffer owners. Only the functions
// below are exported.
#pragma once

#include <map>
#include <string>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"

#define FOREIGN_MODULE_API __attribute__((visibility("default")))

namespace foreign_module {

using Views = std::map<int, vorn::data_wrappers::DataView>;

// Index of each view that fill_views creates.
enum ViewIndex : int { RAW_SIGNAL = 0, SEQUENCE = 1, TABLE = 2 };

constexpr int SIGNAL_LENGTH = 4000;

// Fills metadata with one value of each of the twelve kinds, under the keys k0 to k11.
FOREIGN_MODULE_API void fill_metadata(vorn::data_wrappers::Metadata& metadata);

// Adds owning views made by this module: a 16-bit raw signal (sample i = i - 2000) with
// attributes, a string and a two-row table.
FOREIGN_MODULE_API void fill_views(Views& views);

// The module's own check that a view holds the raw signal it made.
FOREIGN_MODULE_API bool holds_raw_signal(const vorn::data_wrappers::DataView& view);

}  // namespace foreign_module
