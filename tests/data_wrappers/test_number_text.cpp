#include "data_wrappers/number_text.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/comma_decimal_locale.h"

namespace {

using vorn::data_wrappers::parse_float;

// Texts read exactly as std::stof reads them in the classic locale (this test process's own).
TEST(ParseFloat, ReadsWhatStofReads) {
    for (const char* text : {"1.5", "  -2.25", "+3", "7.", ".5", "1e-3", "-0.25E2", "1.5x", "12 34", "0x1p3",
                             "inf", "-Infinity", "3.4028234e38", "0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_float(text), std::stof(text));
    }
    EXPECT_TRUE(std::isnan(parse_float("nan")));
}

TEST(ParseFloat, RefusesWhatStofRefuses) {
    for (const char* text : {"", " ", "x1", ",5", "-", "e5"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_float(text), std::invalid_argument);
        EXPECT_THROW(static_cast<void>(std::stof(text)), std::invalid_argument);
    }
    for (const char* text : {"1e39", "-1e39", "1e-50"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_float(text), std::out_of_range);
        EXPECT_THROW(static_cast<void>(std::stof(text)), std::out_of_range);
    }
}

// A host program that sets a comma-decimal locale must not change what a '.' number reads as.
TEST(ParseFloat, IgnoresTheGlobalLocale) {
    float point = 0;
    float comma = 0;
    {
        const tavik::test::CommaDecimalLocale comma_decimal;
        if (!comma_decimal.active()) {
            GTEST_SKIP() << comma_decimal.unavailable_reason();
        }
        point = parse_float("1234.5");
        comma = parse_float("1234,5");
    }
    EXPECT_EQ(point, 1234.5f);
    EXPECT_EQ(comma, 1234.0f);  // as in the classic locale: the comma ends the number
}

}  // namespace
