// Conversions between Python read dictionaries (with numpy arrays) and tavik::Read, and of
// metadata maps and data views into Python objects.
//
// Everything here runs with the interpreter lock held. Nothing is cached: the raw signal is
// copied once into a vector the read then owns, and each dataset once into a new array. A read
// holds no Python object: the library frees the reads it holds without the lock.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "data_wrappers/data_view.h"
#include "data_wrappers/metadata.h"
#include "interfaces/dataset.h"
#include "tavik/read.h"

namespace tavik::python {

/// Fills an empty read from an input read dictionary. True only when the five required keys
/// (read_tag, raw_data, read_id, daq_offset, daq_scaling) were all present, as distinct keys,
/// and accepted. False at the first listed key with a value of the wrong type, a read_tag
/// outside 0..4294967295, an empty read_id or a raw_data that is not a one-dimensional int16
/// array; what was stored before stays in the read, which the caller discards. Unlisted keys
/// are ignored. Throws pybind11::cast_error for a key that is not str or bytes, and for an int
/// value outside its target type's range.
bool dict_to_read(const pybind11::dict& values, tavik::Read& read);

/// The output read dictionary: read_tag, sub_tag, priority, metadata, datasets.
pybind11::dict read_to_dict(const tavik::Read& read);

/// Every entry of the map, in its key order. Throws std::out_of_range when a listed entry
/// cannot be extracted with its own type, and pybind11::error_already_set (UnicodeDecodeError)
/// for text that is not UTF-8.
pybind11::dict metadata_to_dict(const vorn::data_wrappers::Metadata& metadata);

/// Stores one entry of the map into the dict; entries without a value are left out.
void metadata_value_to_dict(pybind11::dict& out, const vorn::data_wrappers::Metadata& metadata,
                            const vorn::data_wrappers::MapWrapper::Key& key);

/// One entry per named dataset, in ascending id order; string views become str.
pybind11::dict datasets_to_dict(const DatasetMap& datasets);

/// A new array owning a copy of the view's elements: shape (rows, cols) when the view has rows,
/// (count,) otherwise; alignment tables as apps::AlignResults records; an empty float64 array for
/// types without a numpy counterpart. Throws std::runtime_error when the numpy item size differs
/// from the view's element size.
pybind11::array data_view_to_array(const vorn::data_wrappers::DataView& view);

}  // namespace tavik::python
