/*
 * Builds fixed sample values (metadata, datasets, a read, config details) and runs them through
 * the conversion functions, so that Python tests can compare the resulting dicts against known
 * contents. sample_metadata and sample_datasets feed both the direct conversions and the read
 * built in test_readholder_to_dict. test_dict_to_readholder goes the other way, converting a dict
 * to a Read and back. register_test_functions binds each one as a module function.
 */
#include "python/test_functions.h"

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "data_wrappers/mat_view.h"
#include "python/parameter_conversion.h"
#include "python/read_conversion.h"

namespace py = pybind11;
using vorn::data_wrappers::DataView;
using vorn::data_wrappers::MatView;
using vorn::data_wrappers::Metadata;

namespace tavik::python {
namespace {

// One entry of each of four types: string, int32, float and uint64. The duration, 12000450138, is
// larger than 2^32 (4294967296), so it needs the full 64-bit width.
Metadata sample_metadata() {
    Metadata metadata;
    metadata.insert("read_id", std::string("Test read-id"));
    metadata.insert("channel", std::int32_t{4});
    metadata.insert("daq_scaling", 2.7f);
    metadata.insert("duration", std::uint64_t{12000450138});
    return metadata;
}

DatasetMap sample_datasets() {
    DatasetMap datasets;
    // 1000 samples counting up from 0 to 999, so a test can check both length and order.
    std::vector<std::int16_t> samples(1000);
    std::iota(samples.begin(), samples.end(), std::int16_t{0});
    datasets[dataset::raw_data] = DataView(samples, true);

    // 40000 bytes, all set to 128, back the matrix view; the vector is passed to DataView together
    // with the view.
    std::vector<std::uint8_t> states(40000, 128);
    MatView<std::uint8_t> matrix;
    matrix.view(states.data(), 100, 40, 40, 1);
    datasets[dataset::state_data] = DataView(matrix, states);

    std::string sequence = "ACGTCGTGTT";
    datasets[dataset::sequence] = DataView(sequence, true);
    return datasets;
}

py::dict test_metadata_to_dict() { return metadata_to_dict(sample_metadata()); }

py::dict test_datasets_to_dict() { return datasets_to_dict(sample_datasets()); }

py::dict test_readholder_to_dict() {
    tavik::Read read;
    // Casting -10 to uint32 wraps to 4294967286, the same tag test_dict_to_readholder sets.
    read.set_read_tag(static_cast<std::uint32_t>(-10));
    read.set_priority(tavik::Read::MEDIUM_PRIORITY);
    Metadata& metadata = read.get_metadata();
    // The whole sample metadata replaces the read's, then daq_offset is added on top.
    metadata = sample_metadata();
    metadata.insert("daq_offset", 1.8f);
    read.get_datasets() = sample_datasets();
    return read_to_dict(read);
}

py::dict test_dict_to_readholder() {
    // 100 int16 samples counting 0 to 99 in a numpy array, used as the raw_data entry of the dict.
    py::array_t<std::int16_t> samples(100);
    auto* first = samples.mutable_data();
    std::iota(first, first + 100, std::int16_t{0});
    py::dict values;
    values["read_tag"] = py::int_(4294967286u);
    values["read_id"] = py::str("test_read");
    values["daq_offset"] = py::float_(1.5);
    values["daq_scaling"] = py::float_(2.5);
    values["override_scaling"] = py::bool_(true);
    values["scaling_med"] = py::float_(3.5);
    values["scaling_mad"] = py::float_(4.5);
    values["raw_data"] = samples;
    tavik::Read read;
    // A failed conversion yields an empty dict rather than an exception, so a test sees {}.
    if (!dict_to_read(values, read)) {
        return py::dict();
    }
    return read_to_dict(read);
}

// Every value is fixed, mixing string, uint64, float and bool entries.
py::dict test_config_details_to_dict() {
    Metadata details;
    details.insert("config_name", std::string("test_config_filename.cfg"));
    details.insert("model_type", std::string("test_model_type"));
    details.insert("model_version_id", std::string("test_model_version_id"));
    details.insert("model_stride", std::uint64_t{1});
    details.insert("label_length", std::uint64_t{1});
    details.insert("temp_weight", 0.0f);
    details.insert("temp_bias", 0.0f);
    details.insert("qscore_scale", 1.0f);
    details.insert("qscore_offset", 0.0f);
    details.insert("int8_mode", false);
    details.insert("duplex", false);
    return metadata_to_dict(details);
}

}  // namespace

void register_test_functions(py::module_& module) {
    module.def("test_metadata_to_dict", &test_metadata_to_dict,
               "Helper function for use in testing conversion of Metadata objects to a Python dicts");
    module.def("test_datasets_to_dict", &test_datasets_to_dict,
               "Helper function for use in testing conversion of DatasetMap objects to Python dicts.");
    module.def("test_dict_to_readholder", &test_dict_to_readholder,
               "Helper function for use in testing conversion of python dict to ReadHolder object.");
    module.def("test_readholder_to_dict", &test_readholder_to_dict,
               "Helper function for use in testing conversion of a ReadHolder object to a python dict.");
    // Named in the signature, positional only as before.
    module.def("test_str_list_concat", &str_list_to_std_string,
               "Helper function for use in testing the str_list_to_std_string() function.", py::arg("items"),
               py::pos_only());
    module.def("test_config_details_to_dict", &test_config_details_to_dict,
               "Helper function for use in testing the config_details_to_dict() function.");
}

}  // namespace tavik::python
