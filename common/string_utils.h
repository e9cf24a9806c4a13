#pragma once
// Small text helpers: cleaning, shortening and formatting text, and readable type names.
// All are pure functions of their arguments and safe from any thread.

#include <cstdarg>
#include <string>

namespace common {

/// The text with every whitespace character removed, wherever it stands.
std::string trim(std::string text);

/// The first max_length - 3 characters followed by "..." when the text is longer than max_length;
/// otherwise the text unchanged. With max_length below 3 a longer text is kept whole plus "...".
std::string trunc_long_str(const std::string& text, int max_length);

/// The text without one trailing carriage return and without a leading UTF-8 byte-order mark.
std::string clean_string(const std::string& text);

/// printf-style formatting into a string of any length.
/// @throws std::runtime_error "Error in printf for fmt: '<format>'" on a formatting error.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Sprintf_va(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

/// Fixed-point text of the value (widened to double) with trailing zeros trimmed, keeping at
/// least one digit after the point; "-0.0" becomes "0.0".
std::string encode_float(float value, int precision);

/// A demangled type name made short: blanks, "std::", "class", "struct" and default allocators
/// removed, std::string shown as "string".
std::string shortenClassname(std::string name);

/// The demangled and shortened form of a mangled type name; the name itself (shortened) when
/// it does not demangle. @throws std::logic_error for a null pointer.
std::string demangle(const char* mangled_name);

}  // namespace common
