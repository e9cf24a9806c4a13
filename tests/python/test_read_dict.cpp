// Read dictionaries into tavik::Read, and data views into arrays, inside an embedded
// interpreter that has imported the built module (for its enumerations and the alignment dtype).
#include <gtest/gtest.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "data_wrappers/data_table.h"
#include "python/align_results.h"
#include "python/read_conversion.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
using namespace py::literals;
using vorn::data_wrappers::DataSetType;
using vorn::data_wrappers::DataView;

namespace {

class ReadDictTest : public EmbeddedPython {
protected:
    // A dict built by Python code from the five required keys, then changed by `edit`.
    static py::dict make_dict(const std::string& edit) {
        // The edit runs after the base dict is built, so it can add, change or delete keys, or
        // rebind `d` to another dict altogether.
        return run(R"(
import numpy as np
d = {"read_tag": 7, "raw_data": np.arange(10, dtype=np.int16), "read_id": "r1",
     "daq_offset": 1.0, "daq_scaling": 2.0}
)" + edit,
                   "d");
    }

    // Copies the raw_data dataset out as int16 samples, after first checking that its stored type
    // really is INT16.
    static std::vector<std::int16_t> samples(const tavik::Read& read) {
        const DataView& view = read.get_datasets().at(dataset::raw_data);
        EXPECT_EQ(view.get_type(), DataSetType::INT16);
        const auto* first = view.get_data<std::int16_t>();
        return std::vector<std::int16_t>(first, first + view.get_size());
    }
};

// The cases pin down how dict_to_read checks its input. daq_scaling must be a Python float or a
// np.float64, so an int or a np.float32 fails. read_id must be a non-empty str. read_tag must be a
// plain int from 0 to 4294967295. raw_data must be a one-dimensional int16 numpy array.
TEST_F(ReadDictTest, AcceptsAndRejectsByTable) {
    struct Case {
        const char* edit;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},
        {"d = {}", false},
        {"del d['daq_scaling']", false},
        {"d['daq_scaling'] = 2", false},
        {"d['daq_scaling'] = np.float32(2)", false},
        {"d['daq_scaling'] = np.float64(2)", true},
        {"d['read_id'] = ''", false},
        {"d['read_id'] = b'r1'", false},
        {"d['read_tag'] = -1", false},
        {"d['read_tag'] = 4294967296", false},
        {"d['read_tag'] = 4294967295", true},
        {"d['read_tag'] = np.int64(3)", false},
        {"d['raw_data'] = np.arange(10, dtype=np.float64)", false},
        {"d['raw_data'] = np.arange(10, dtype=np.int32)", false},
        {"d['raw_data'] = np.zeros((2, 5), dtype=np.int16)", false},
        {"d['raw_data'] = [1, 2]", false},
        {"d['override_scaling'] = 1", false},
        {"d['channel'] = 1.0", false},
        {"d['run_id'] = ''", true},
        {"d['run_id'] = 5", false},
        {"d['priority'] = 'x'; d['sub_tag'] = 'y'", true},
        // Five required entries, but read_id counted twice under str and bytes keys.
        {"del d['daq_scaling']; d[b'read_id'] = 'r2'", false},
    };
    // A fresh Read for each case, and each failure is labelled with its edit.
    for (const auto& c : cases) {
        tavik::Read read;
        EXPECT_EQ(tavik::python::dict_to_read(make_dict(c.edit), read), c.accepted) << c.edit;
    }
}

// Values keep the types the test expects. override_scaling is stored under the key
// scaling_override, channel=True becomes int32 1, mux=-1 becomes uint32 4294967295,
// start_time=2**63 fits in uint64, and duration=9 is stored as uint64.
TEST_F(ReadDictTest, StoresTypedValues) {
    tavik::Read read;
    ASSERT_TRUE(tavik::python::dict_to_read(
        make_dict("d.update(override_scaling=True, channel=True, mux=-1, start_time=2**63, run_id='run',"
                  " scaling_med=3.5, scaling_mad=4.5, sampling_rate=4000.0, duration=9, priority=0)"),
        read));
    EXPECT_EQ(read.get_read_tag(), 7u);
    EXPECT_EQ(read.get_priority(), tavik::Read::MEDIUM_PRIORITY);
    const auto& metadata = read.get_metadata();
    // The pointer type comes from `expected`, so each call also checks the stored C++ type through
    // extract.
    auto value = [&](const char* key, auto expected) {
        decltype(expected)* stored = nullptr;
        ASSERT_TRUE(metadata.extract(key, stored)) << key;
        EXPECT_EQ(*stored, expected) << key;
    };
    value("read_id", std::string("r1"));
    value("daq_offset", 1.0f);
    value("daq_scaling", 2.0f);
    value("scaling_override", true);
    value("channel", std::int32_t{1});
    value("mux", std::uint32_t{4294967295u});
    value("start_time", std::uint64_t{1} << 63);
    value("duration", std::uint64_t{9});
    value("run_id", std::string("run"));
    value("scaling_override_median", 3.5f);
    value("scaling_override_med_abs_dev", 4.5f);
    value("sampling_rate", 4000.0f);
}

// These inputs throw py::cast_error rather than returning false. For example, read_tag = 2**63
// throws, while 4294967296 is only rejected. channel = 2**31 is one past the int32 maximum, and a
// negative start_time or an int key is not converted.
TEST_F(ReadDictTest, OutOfRangeIntsAndBadKeysRaise) {
    for (const char* edit : {"d['channel'] = 2147483648", "d['mux'] = 2**31", "d['start_time'] = -1",
                             "d['read_tag'] = 2**63", "d[5] = 1"}) {
        tavik::Read read;
        EXPECT_THROW(tavik::python::dict_to_read(make_dict(edit), read), py::cast_error) << edit;
    }
}

// Samples are read by the array's byte stride, so step-2, reversed, empty and three-byte-stride
// views each give their elements in order.
TEST_F(ReadDictTest, CopiesSamplesByByteStride) {
    struct Case {
        const char* edit;
        std::vector<std::int16_t> expected;
    };
    const Case cases[] = {
        {"d['raw_data'] = np.arange(10, dtype=np.int16)[::2]", {0, 2, 4, 6, 8}},
        {"d['raw_data'] = np.arange(5, dtype=np.int16)[::-1]", {4, 3, 2, 1, 0}},
        {"d['raw_data'] = np.arange(0, dtype=np.int16)", {}},
        // A field of a packed structured array: a stride of 3 bytes, odd addresses.
        {"s = np.zeros(4, dtype=[('a', 'u1'), ('b', '<i2')]); s['b'] = [-1, 300, -300, 7];"
         " d['raw_data'] = s['b']",
         {-1, 300, -300, 7}},
        // Contiguous, the common case, also at an odd address.
        {"d['raw_data'] = np.array([5, -6, 32767, -32768], dtype=np.int16)", {5, -6, 32767, -32768}},
        {"d['raw_data'] = np.frombuffer(b'\\x00\\x01\\x00\\xff\\x7f', dtype=np.int16, offset=1)", {1, 32767}},
    };
    for (const auto& c : cases) {
        tavik::Read read;
        ASSERT_TRUE(tavik::python::dict_to_read(make_dict(c.edit), read)) << c.edit;
        EXPECT_EQ(samples(read), c.expected) << c.edit;
    }
}

// Each element type to the numpy type of its width and sign, checked with the value that a
// type of the other sign would show differently.
TEST_F(ReadDictTest, ViewsKeepTheirElementTypeAndValues) {
    // Builds {0, extreme, 1}, passes it through data_view_to_array, and checks the dtype, the
    // one-dimensional shape of 3, the raw elements and numpy's own item(). A signed type's minimum
    // or an unsigned type's maximum would read differently under the other sign; for example, int8
    // -128 read as uint8 is 128.
    const auto check = [](auto extreme) {
        using T = decltype(extreme);
        const std::vector<T> expected{T{0}, extreme, T{1}};
        std::vector<T> values = expected;  // taken by the view
        py::array out = tavik::python::data_view_to_array(DataView(values, true));
        ASSERT_TRUE(out.dtype().equal(py::dtype::of<T>())) << py::str(out.dtype()).cast<std::string>();
        ASSERT_EQ(out.ndim(), 1);
        ASSERT_EQ(out.shape(0), 3);
        const auto* first = static_cast<const T*>(out.data());
        EXPECT_EQ(std::vector<T>(first, first + 3), expected);
        // Read back through numpy itself, as a caller sees it.
        EXPECT_EQ(out[py::int_(1)].attr("item")().cast<T>(), extreme);
    };
    check(std::numeric_limits<std::int8_t>::min());
    check(std::numeric_limits<std::int16_t>::min());
    check(std::numeric_limits<std::int32_t>::min());
    check(std::numeric_limits<std::int64_t>::min());
    check(std::numeric_limits<std::uint8_t>::max());
    check(std::numeric_limits<std::uint16_t>::max());
    check(std::numeric_limits<std::uint32_t>::max());
    check(std::numeric_limits<std::uint64_t>::max());
    check(-0.5f);
    check(-0.25);
}

// A default DataView and one wrapping a DataTable both come out as a one-dimensional float64 array
// of length 0.
TEST_F(ReadDictTest, ViewsWithoutNumpyTypeGiveEmptyFloatArray) {
    vorn::data_wrappers::DataTable table;
    for (const DataView& view : {DataView(), DataView(table)}) {
        py::array out = tavik::python::data_view_to_array(view);
        EXPECT_EQ(out.ndim(), 1);
        EXPECT_EQ(out.shape(0), 0);
        EXPECT_TRUE(out.dtype().equal(py::dtype::of<double>()));
    }
}

// Checks the numpy dtype registered for AlignResults: 320 bytes per item, with genome as a
// 254-byte string at offset 0 and direction right after it at 254.
TEST_F(ReadDictTest, AlignResultsDtype) {
    py::dtype dtype = py::dtype::of<apps::AlignResults>();
    EXPECT_EQ(dtype.itemsize(), 320);
    py::dict fields = dtype.attr("fields");
    const std::pair<const char*, int> offsets[] = {
        {"genome", 0},         {"direction", 254},    {"genome_start", 256},   {"num_correct", 288},
        {"coverage", 292},     {"accuracy", 300},     {"score", 304},          {"mapping_quality", 312},
        {"secondary_alignment", 316}, {"supplementary_alignment", 317}};
    for (const auto& [name, offset] : offsets) {
        // Each entry of dtype.fields is a tuple of (dtype, offset), so index 1 is the byte offset.
        EXPECT_EQ(fields[name][py::int_(1)].cast<int>(), offset) << name;
    }
    EXPECT_EQ(fields["genome"][py::int_(0)].attr("str").cast<std::string>(), "|S254");
    // The dtype has 19 fields, although only ten of their offsets are checked above.
    EXPECT_EQ(py::len(fields), 19u);
}

}  // namespace
