// Parameter dictionaries into the typed parameter map and the optional priority.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "python/parameter_conversion.h"
#include "tests/python/embedded_python.h"

namespace py = pybind11;
using tavik::python::ClientParameters;
using tavik::python::convert_client_parameters;

namespace {

// Derives from EmbeddedPython, so the interpreter is already running and tavik_pyclient is already
// imported when each test body starts.
class ParameterConversionTest : public EmbeddedPython {
protected:
    // Evaluates `params` as a Python expression after importing TavikClient, so a case can name
    // its read_priority members, then casts the result to a dict and returns what
    // convert_client_parameters returns.
    static bool convert(const std::string& params, ClientParameters& out) {
        return convert_client_parameters(
            run("from tavik_pyclient import TavikClient\np = " + params, "p").cast<py::dict>(), out);
    }

    // Fetches a pointer to the value stored under `key` as a T and compares it; an ASSERT here
    // ends only this helper, not the calling test.
    template <typename T>
    static void expect_stored(const ClientParameters& out, const char* key, const T& expected) {
        T* stored = nullptr;
        ASSERT_TRUE(out.params.extract(key, stored)) << key;
        EXPECT_EQ(*stored, expected) << key;
    }
};

// Python values become the typed entries the test expects: the list ['A', 'B'] is stored as the
// string "A B", the integer 60 as the float 60.0f, the integer 1 and None as the bools true and
// false, and '' as an empty string.
TEST_F(ParameterConversionTest, StoresEachKeyWithItsType) {
    ClientParameters out;
    ASSERT_TRUE(convert("{'client_name': 'me', 'query_timeout': 500, 'barcode_kits': ['A', 'B'],"
                        " 'min_score_barcode_front': 60, 'max_reads_queued': 2**64 - 1,"
                        " 'num_extra_bases_trim': -3, 'pair_by_channel': 1, 'post_out': None,"
                        " 'max_read_split_depth': 4, 'lamp_kit': '',"
                        " 'priority': TavikClient.read_priority.high_priority}",
                        out));
    expect_stored(out, "client_name", std::string("me"));
    expect_stored(out, "query_timeout", std::uint32_t{500});
    expect_stored(out, "barcode_kits", std::string("A B"));
    expect_stored(out, "min_score_barcode_front", 60.0f);
    // 2**64 - 1 is the largest value that still converts, and the test expects it as unsigned
    // long.
    expect_stored(out, "max_reads_queued", static_cast<unsigned long>(UINT64_MAX));
    expect_stored(out, "num_extra_bases_trim", std::int32_t{-3});
    expect_stored(out, "pair_by_channel", true);
    expect_stored(out, "post_out", false);
    expect_stored(out, "max_read_split_depth", std::uint32_t{4});
    expect_stored(out, "lamp_kit", std::string());
    // The test expects the priority in its own optional field and does not look it up in `params`.
    ASSERT_TRUE(out.priority.has_value());
    EXPECT_EQ(*out.priority, tavik::Read::HIGH_PRIORITY);
}

TEST_F(ParameterConversionTest, EmptyDictConvertsToNothing) {
    ClientParameters out;
    ASSERT_TRUE(convert("{}", out));
    EXPECT_TRUE(out.params.empty());
    EXPECT_FALSE(out.priority.has_value());
}

// Each input must make the conversion return false; an exception would fail the test instead. The
// cases include -1 and 2**32 for query_timeout, just outside the uint32 range, 2**31 for
// num_extra_bases_trim, just past the int32 maximum, a plain 0 rather than an enum member for
// priority, a key the converter does not know, and a key that is not a string.
TEST_F(ParameterConversionTest, FailsWithoutThrowing) {
    for (const char* params : {
             "{'query_timeout': -1}",
             "{'query_timeout': 2.5}",
             "{'query_timeout': 2**32}",
             "{'num_extra_bases_trim': 2**31}",
             "{'barcode_kits': ['A', 3]}",
             "{'barcode_kits': 5}",  // a non-string value for a string parameter
             "{'align_ref': None}",
             "{'min_score_lamp': 'x'}",
             "{'trim_adapters': 'yes'[0:0] or object()}",
             "{'priority': 0}",
             "{'client_name': 'me', 'no_such_key': 1}",
             "{5: 1}",
         }) {
        // A fresh ClientParameters for each case, so nothing left over from an earlier failure
        // affects the next one.
        ClientParameters out;
        EXPECT_FALSE(convert(params, out)) << params;
    }
}

}  // namespace
