/*
 * Moves reads between Python dictionaries and tavik::Read. dict_to_read gives each entry to
 * convert_entry, which checks the value's Python type, stores it in the read and classifies the
 * key, and counts the accepted required keys. read_to_dict goes the other way. metadata_to_dict
 * matches each entry against the metadata kinds through store_any_kind. datasets_to_dict names
 * each dataset and copies it into a numpy array whose dtype comes from numpy_dtype_of.
 */
#include "python/read_conversion.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "data_wrappers/metadata_kinds.h"
#include "python/align_results.h"

namespace py = pybind11;
using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataView;
using vorn::data_wrappers::MapWrapper;
using vorn::data_wrappers::Metadata;

namespace tavik::python {
namespace {

// The largest read tag accepted, the maximum of a 32-bit unsigned integer.
constexpr std::uint64_t max_read_tag = 4294967295u;

// What a dictionary entry did to the read.
enum class Entry { required, optional, unlisted, rejected };

// PyLong_Check also accepts bool, since bool subclasses int, so True passes every int check here
// as 1; only is_exactly_bool tells them apart. PyFloat_Check rejects ints, so 5 fails where 5.0 is
// needed.
bool is_int(py::handle value) { return PyLong_Check(value.ptr()) != 0; }
bool is_float(py::handle value) { return PyFloat_Check(value.ptr()) != 0; }
bool is_str(py::handle value) { return PyUnicode_Check(value.ptr()) != 0; }
bool is_exactly_bool(py::handle value) { return PyBool_Check(value.ptr()) != 0; }

// Copies the samples by the array's byte stride, whatever it is (negative, or odd for a field
// of a structured array), into a compact vector the new view then owns.
bool store_raw_data(py::handle value, tavik::Read& read) {
    if (!py::isinstance<py::array>(value)) {
        return false;
    }
    const auto array = py::reinterpret_borrow<py::array>(value);
    // Only int16 samples are taken; an array of another dtype is rejected, not converted.
    if (!array.dtype().equal(py::dtype::of<std::int16_t>())) {
        return false;
    }
    const py::buffer_info info = array.request();
    if (info.ndim != 1) {
        return false;
    }
    const auto count = static_cast<std::size_t>(info.shape[0]);
    const auto* first = static_cast<const char*>(info.ptr);
    std::vector<std::int16_t> samples;
    // The fast path needs a stride of exactly one sample; an empty array always takes the loop
    // below, which then copies nothing.
    if (info.strides[0] == static_cast<py::ssize_t>(sizeof(std::int16_t)) && count != 0) {
        // Contiguous samples (the usual case, and the costly one for long reads): one copy,
        // without zero-filling the vector first.
        if (reinterpret_cast<std::uintptr_t>(first) % alignof(std::int16_t) == 0) {
            // Aligned data is read through an int16 pointer directly.
            const auto* begin = reinterpret_cast<const std::int16_t*>(first);
            samples.assign(begin, begin + count);
        } else {
            // Unaligned data is copied bytewise, so no misaligned int16 read takes place.
            samples.resize(count);
            std::memcpy(samples.data(), first, count * sizeof(std::int16_t));
        }
    } else {
        samples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t sample;
            // The offset is i times the stride from the first sample and may be negative: with
            // stride -2 and three samples, bytes at offsets 0, -2 and -4 are read.
            std::memcpy(&sample, first + static_cast<py::ssize_t>(i) * info.strides[0], sizeof sample);
            samples.push_back(sample);
        }
    }
    // Assignment replaces any raw_data already in the read, so the last accepted array wins.
    read.get_datasets()[dataset::raw_data] = DataView(samples, true);
    return true;
}

bool store_float(py::handle value, Metadata& metadata, const char* key) {
    if (!is_float(value)) {
        return false;
    }
    metadata.insert(key, static_cast<float>(value.cast<double>()));
    return true;
}

template <typename T>
bool store_int(py::handle value, Metadata& metadata, const char* key) {
    if (!is_int(value)) {
        return false;
    }
    metadata.insert(key, value.cast<T>());
    return true;
}

// Maps acceptance to the entry's class; a refused value is rejected whichever class the key has.
Entry required_if(bool accepted) { return accepted ? Entry::required : Entry::rejected; }
Entry optional_if(bool accepted) { return accepted ? Entry::optional : Entry::rejected; }

// Returns required for the five keys dict_to_read counts, optional for the other listed keys and
// unlisted for any other key. Some values go under other metadata names: override_scaling as
// scaling_override, scaling_med as scaling_override_median, scaling_mad as
// scaling_override_med_abs_dev.
Entry convert_entry(const std::string& key, py::handle value, tavik::Read& read) {
    Metadata& metadata = read.get_metadata();
    if (key == "read_tag") {
        if (!is_int(value)) {
            return Entry::rejected;
        }
        // Read as signed, so a negative tag wraps and fails the range check: -1 becomes
        // 18446744073709551615, above 4294967295. A value beyond int64 throws from the cast.
        const auto tag = static_cast<std::uint64_t>(value.cast<std::int64_t>());
        if (tag > max_read_tag) {
            return Entry::rejected;
        }
        read.set_read_tag(tag);
        return Entry::required;
    }
    if (key == "raw_data") {
        return required_if(store_raw_data(value, read));
    }
    if (key == "read_id") {
        if (!is_str(value)) {
            return Entry::rejected;
        }
        std::string id = value.cast<std::string>();
        if (id.empty()) {
            return Entry::rejected;
        }
        metadata.emplace("read_id", std::move(id));
        return Entry::required;
    }
    if (key == "daq_offset" || key == "daq_scaling") {
        return required_if(store_float(value, metadata, key.c_str()));
    }
    if (key == "override_scaling") {
        if (!is_exactly_bool(value)) {
            return Entry::rejected;
        }
        metadata.insert("scaling_override", value.cast<bool>());
        return Entry::optional;
    }
    if (key == "scaling_med") {
        return optional_if(store_float(value, metadata, "scaling_override_median"));
    }
    if (key == "scaling_mad") {
        return optional_if(store_float(value, metadata, "scaling_override_med_abs_dev"));
    }
    if (key == "sampling_rate") {
        return optional_if(store_float(value, metadata, "sampling_rate"));
    }
    if (key == "channel") {
        return optional_if(store_int<std::int32_t>(value, metadata, "channel"));
    }
    if (key == "mux") {
        if (!is_int(value)) {
            return Entry::rejected;
        }
        // The bits of the signed value: -1 is stored as 4294967295.
        metadata.insert("mux", static_cast<std::uint32_t>(value.cast<std::int32_t>()));
        return Entry::optional;
    }
    if (key == "run_id") {
        if (!is_str(value)) {
            return Entry::rejected;
        }
        metadata.emplace("run_id", value.cast<std::string>());
        return Entry::optional;
    }
    if (key == "start_time" || key == "duration") {
        return optional_if(store_int<std::uint64_t>(value, metadata, key.c_str()));
    }
    return Entry::unlisted;
}

// Ids not listed give null, and datasets_to_dict leaves those datasets out.
const char* dataset_name(dataset id) {
    switch (id) {
    case dataset::raw_data: return "raw_data";
    case dataset::sequence: return "sequence";
    case dataset::qstring: return "qstring";
    case dataset::movement: return "movement";
    case dataset::flipflop_trace: return "flipflop_trace";
    case dataset::state_data: return "state_data";
    case dataset::rle_base: return "rle_base";
    case dataset::rle_shape: return "rle_shape";
    case dataset::rle_scale: return "rle_scale";
    case dataset::rle_weight: return "rle_weight";
    case dataset::rle_index: return "rle_index";
    case dataset::rle_runlength: return "rle_runlength";
    case dataset::base_mod_probs: return "base_mod_probs";
    case dataset::align_results: return "align_results";
    }
    return nullptr;
}

// The numpy type of a view's elements; false for types without one.
bool numpy_dtype_of(const DataView& view, py::dtype& out) {
    switch (view.get_type()) {
    case DataSetType::INT8: out = py::dtype::of<std::int8_t>(); return true;
    case DataSetType::INT16: out = py::dtype::of<std::int16_t>(); return true;
    case DataSetType::INT32: out = py::dtype::of<std::int32_t>(); return true;
    case DataSetType::INT64: out = py::dtype::of<std::int64_t>(); return true;
    case DataSetType::UINT8: out = py::dtype::of<std::uint8_t>(); return true;
    case DataSetType::UINT16: out = py::dtype::of<std::uint16_t>(); return true;
    case DataSetType::UINT32: out = py::dtype::of<std::uint32_t>(); return true;
    case DataSetType::UINT64: out = py::dtype::of<std::uint64_t>(); return true;
    case DataSetType::FLOAT32: out = py::dtype::of<float>(); return true;
    case DataSetType::FLOAT64: out = py::dtype::of<double>(); return true;
    case DataSetType::TABLE:
        // A table gets a dtype only when its first field is named Genome, as apps::AlignResults
        // records; other tables get none.
        if (!view.get_fields().empty() && view.get_fields().front().name == "Genome") {
            out = py::dtype::of<apps::AlignResults>();
            return true;
        }
        return false;
    case DataSetType::CHAR_ARRAY:
    case DataSetType::STRING:
    case DataSetType::NONE:
        return false;
    }
    return false;
}

template <typename T>
bool store_if_kind(py::dict& out, const Metadata& metadata, const MapWrapper::Key& key) {
    // Kinds are matched by exact typeid, so an entry whose type is none of MetadataKinds matches
    // nothing and is left out.
    if (key.type != typeid(T)) {
        return false;
    }
    T* value = nullptr;
    // A matching type whose value cannot be extracted throws, which ends the conversion of the
    // whole map.
    if (!metadata.extract(key.name, value) || value == nullptr) {
        throw std::out_of_range("Could not find key '" + key.name + "' in map.");
    }
    out[py::str(key.name)] = py::cast(*value);
    return true;
}

// The fold stops at the first kind that matches, so each key is stored at most once; the null
// tuple pointer only carries the kind list.
template <typename... Kinds>
void store_any_kind(py::dict& out, const Metadata& metadata, const MapWrapper::Key& key, std::tuple<Kinds...>*) {
    (store_if_kind<Kinds>(out, metadata, key) || ...);
}

}  // namespace

bool dict_to_read(const py::dict& values, tavik::Read& read) {
    // Distinct names: "read_id" and b"read_id" are one key to the read.
    std::set<std::string> required_keys;
    for (const auto& item : values) {
        // Both str and bytes keys cast to std::string; any other key type throws cast_error out of
        // this function.
        const auto key = item.first.cast<std::string>();
        switch (convert_entry(key, item.second, read)) {
        // The first rejected entry ends the scan; later entries are never looked at.
        case Entry::rejected: return false;
        case Entry::required: required_keys.insert(key); break;
        case Entry::optional:
        case Entry::unlisted: break;
        }
    }
    // Only the five required keys return Entry::required, so five distinct names means all were
    // accepted. A dict without daq_scaling gives 4 and false.
    return required_keys.size() == 5;
}

py::dict read_to_dict(const tavik::Read& read) {
    py::dict out;
    out["read_tag"] = py::int_(read.get_read_tag());
    out["sub_tag"] = py::int_(read.get_sub_tag());
    out["priority"] = py::cast(read.get_priority());
    out["metadata"] = metadata_to_dict(read.get_metadata());
    out["datasets"] = datasets_to_dict(read.get_datasets());
    return out;
}

py::dict metadata_to_dict(const Metadata& metadata) {
    py::dict out;
    for (const auto& key : metadata.get_keys()) {
        metadata_value_to_dict(out, metadata, key);
    }
    return out;
}

void metadata_value_to_dict(py::dict& out, const Metadata& metadata, const MapWrapper::Key& key) {
    store_any_kind(out, metadata, key, static_cast<vorn::data_wrappers::MetadataKinds*>(nullptr));
}

py::dict datasets_to_dict(const DatasetMap& datasets) {
    py::dict out;
    for (const auto& [id, view] : datasets) {
        const char* name = dataset_name(id);
        if (name == nullptr) {
            continue;
        }
        // String views become str; every other type goes through data_view_to_array.
        if (view.get_type() == DataSetType::STRING) {
            out[name] = py::str(view.get_string());
        } else {
            out[name] = data_view_to_array(view);
        }
    }
    return out;
}

py::array data_view_to_array(const DataView& view) {
    py::dtype dtype;
    if (!numpy_dtype_of(view, dtype)) {
        // A type without a numpy dtype gives an empty float64 array instead of an error.
        return py::array_t<double>(0);
    }
    const auto item_size = static_cast<std::size_t>(dtype.itemsize());
    // Guards the memcpy below, which copies item_size bytes per element, so the two sizes must
    // agree.
    if (item_size != view.get_element_size()) {
        throw std::runtime_error("Python data type size (" + std::to_string(item_size) + ") for DataType " +
                                 std::to_string(static_cast<int>(view.get_type())) +
                                 " does not match input data size (" + std::to_string(view.get_element_size()) +
                                 ")");
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(view.get_size())};
    // A table stays one-dimensional even when the view has rows, each record being one element.
    if (view.get_rows() != 0 && view.get_type() != DataSetType::TABLE) {
        shape = {static_cast<py::ssize_t>(view.get_rows()), static_cast<py::ssize_t>(view.get_cols())};
    }
    py::array out(dtype, shape);
    // Copies get_size() elements of item_size bytes each; an empty view skips memcpy.
    const std::size_t bytes = item_size * view.get_size();
    if (bytes != 0) {
        std::memcpy(out.mutable_data(), view.get_data_ptr(), bytes);
    }
    return out;
}

}  // namespace tavik::python
