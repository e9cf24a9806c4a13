#pragma once
// Settings for rendering one metadata value as text: precision and notation of floating-point
// values and the texts that stand for NaN, infinities, empty strings and booleans.
//
// A plain value; a formatter is not shared between threads while it is changed.

#include <cstdint>
#include <string>

namespace common {

class ValueFormatter {
public:
    virtual ~ValueFormatter() = default;

    /// Text of a floating-point value: the NaN or infinity text when that text is not empty;
    /// otherwise "%f" (six decimals) while the precision is negative, or the value written with
    /// that precision, in fixed notation when `fixed` is set. Always in the classic locale.
    std::string format(float value) const;
    std::string format(double value) const;
    /// The true or false text; "1" or "0" when that text is empty.
    std::string format(bool value) const;
    /// The text itself; the empty-string text for an empty text.
    std::string format(const std::string& value) const;

    int32_t float_precision = -1;
    int32_t double_precision = -1;
    std::string nan_text = "0";
    std::string positive_infinity_text = "0";
    std::string negative_infinity_text = "0";
    std::string empty_string_text;
    std::string true_text = "TRUE";
    std::string false_text = "FALSE";
    bool fixed = false;

private:
    template <typename T>
    std::string format_floating(T value, int32_t precision) const;
};

}  // namespace common
