/*
 * Checks the text a read record returns for a metadata field of each stored kind, and the default
 * and adjustable settings of the value formatter. Each parameterised case stores one value under
 * the key "k" through a closure and compares ReadHolder::get_by_name with the expected text:
 * booleans as TRUE or FALSE, floating values in fixed notation with six decimals, NaN and both
 * infinities as "0", and one-byte integers as numbers rather than characters. Separate tests cover
 * an absent key, the read display tag and each formatter setting in turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "interfaces/read_holder.h"
#include "interfaces/value_formatter.h"

using interfaces::ReadHolder;
using vorn::data_wrappers::Metadata;

namespace {

// One parameter: a printable case name, a closure that writes the value into a metadata map, and
// the exact text the record must return for it.
struct TextCase {
    const char* name;
    std::function<void(Metadata&)> store;  // stores the value under "k"
    std::string expected;
};

// Lets gtest print a failing parameter by its name instead of the raw bytes of an object holding a
// std::function.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class FieldText : public ::testing::TestWithParam<TextCase> {};

// T is given explicitly at call sites such as store<signed char>, so the stored kind is the one
// named rather than the promoted type of the literal.
template <typename T>
std::function<void(Metadata&)> store(T value) {
    // The value is captured by copy, so the closure stays valid after store returns.
    return [value](Metadata& m) { m.insert<T>("k", value); };
}

// Text goes through the non-template insert with a std::string, so a literal such as "abc" is
// never deduced as a char pointer by the template.
std::function<void(Metadata&)> store_text(const std::string& value) {
    return [value](Metadata& m) { m.insert("k", value); };
}

}  // namespace

TEST_P(FieldText, OfEveryKind) {
    ReadHolder read;
    GetParam().store(read.metadata);
    EXPECT_EQ(read.get_by_name("k"), GetParam().expected);
}

// The last lambda turns each case name into the test name, so names must be unique identifiers.
// The largest float is finite and prints in full fixed notation, 39 digits, rather than as the
// non-finite "0"; 'A' stored as signed char prints as 65.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FieldText,
    ::testing::Values(
        TextCase{"String", store_text("abc"), "abc"}, TextCase{"EmptyString", store_text(""), ""},
        TextCase{"True", store(true), "TRUE"}, TextCase{"False", store(false), "FALSE"},
        TextCase{"Float", store(1.5f), "1.500000"}, TextCase{"Double", store(-0.25), "-0.250000"},
        TextCase{"FloatNaN", store(std::numeric_limits<float>::quiet_NaN()), "0"},
        TextCase{"DoubleNaN", store(std::nan("")), "0"},
        TextCase{"FloatInfinity", store(std::numeric_limits<float>::infinity()), "0"},
        TextCase{"FloatMinusInfinity", store(-std::numeric_limits<float>::infinity()), "0"},
        TextCase{"DoubleInfinity", store(std::numeric_limits<double>::infinity()), "0"},
        TextCase{"DoubleMinusInfinity", store(-std::numeric_limits<double>::infinity()), "0"},
        TextCase{"LargestFloatIsFinite", store(std::numeric_limits<float>::max()),
                 "340282346638528859811704183484516925440.000000"},
        TextCase{"LargeDouble", store(1e22), "10000000000000000000000.000000"},
        TextCase{"Int8", store<signed char>(-5), "-5"},
        TextCase{"Uint8", store<unsigned char>(200), "200"},
        TextCase{"Int8LetterCodeIsANumber", store<signed char>('A'), "65"},
        TextCase{"Int16", store<short>(-300), "-300"},
        TextCase{"Uint16", store<unsigned short>(65535), "65535"},
        TextCase{"Int32", store<int>(std::numeric_limits<int>::min()), "-2147483648"},
        TextCase{"Uint32", store<unsigned int>(4294967295u), "4294967295"},
        TextCase{"Int64", store<long>(-1), "-1"},
        TextCase{"Uint64", store<unsigned long>(std::numeric_limits<unsigned long>::max()),
                 "18446744073709551615"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A missing key yields empty text rather than an exception, even when other fields exist.
TEST(FieldText, AbsentKeyIsEmpty) {
    ReadHolder read;
    read.metadata.insert<int>("other", 1);
    EXPECT_EQ(read.get_by_name("k"), "");
}

// The tag is "read <tag> : <sub tag>"; the largest 64-bit tag checks that the value is printed in
// full.
TEST(DisplayTag, ReadAndSubTag) {
    EXPECT_EQ(ReadHolder::get_display_tag({12, 0}), "read 12 : 0");
    EXPECT_EQ(ReadHolder::get_display_tag({0, 0}), "read 0 : 0");
    EXPECT_EQ(ReadHolder::get_display_tag({18446744073709551615ul, 3}), "read 18446744073709551615 : 3");
}

// Settings are public fields changed in place, and each check relies on the settings left by the
// lines before it.
TEST(ValueFormatter, DefaultsAndSettings) {
    common::ValueFormatter formatter;
    EXPECT_EQ(formatter.format(true), "TRUE");
    // With true_text cleared, true falls back to the number 1; clearing false_text likewise gives
    // 0.
    formatter.true_text.clear();
    EXPECT_EQ(formatter.format(true), "1");
    formatter.false_text.clear();
    EXPECT_EQ(formatter.format(false), "0");
    // With nan_text cleared, NaN reaches the numeric output, so only the start of the text is
    // checked.
    formatter.nan_text.clear();
    EXPECT_EQ(formatter.format(std::nan("")).find("nan"), 0u);
    // Precision 3 without fixed gives three significant digits; with fixed it means three
    // decimals, which for 2/3 is the same "0.667".
    formatter.double_precision = 3;
    EXPECT_EQ(formatter.format(2.0 / 3.0), "0.667");
    formatter.fixed = true;
    EXPECT_EQ(formatter.format(2.0 / 3.0), "0.667");
    // 1234.5 shows the difference: fixed gives "1234.500", while three significant digits without
    // fixed need an exponent, "1.23e+03".
    EXPECT_EQ(formatter.format(1234.5), "1234.500");
    formatter.fixed = false;
    EXPECT_EQ(formatter.format(1234.5), "1.23e+03");
    // Floats use float_precision, not double_precision: 0.125f at two significant digits prints
    // "0.12".
    formatter.float_precision = 2;
    EXPECT_EQ(formatter.format(0.125f), "0.12");
    // empty_string_text replaces only an empty string; non-empty text is returned unchanged.
    formatter.empty_string_text = "-";
    EXPECT_EQ(formatter.format(std::string()), "-");
    EXPECT_EQ(formatter.format(std::string("x")), "x");
}
