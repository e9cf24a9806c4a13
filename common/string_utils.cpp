/*
 * Text helpers built on the standard library and Boost string algorithms; demangle passes the
 * runtime demangler's output through shortenClassname.
 */
#include "common/string_utils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>

namespace common {

std::string trim(std::string text) {
    // Whitespace goes everywhere, inside the text too: " a b\t" gives "ab".
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }),
               text.end());
    return text;
}

std::string trunc_long_str(const std::string& text, int max_length) {
    if (max_length >= static_cast<int>(text.size())) {
        return text;
    }
    // A negative count keeps the whole text.
    const auto keep = max_length >= 3 ? static_cast<std::size_t>(max_length - 3) : std::string::npos;
    return text.substr(0, keep) + "...";
}

std::string clean_string(const std::string& text) {
    auto length = static_cast<int>(text.size());
    if (length == 0) {
        return {};
    }
    if (text[static_cast<std::size_t>(length - 1)] == '\r') {
        --length;
    }
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The carriage return is dropped first and the mark is checked against the shorter length, so
    // a mark followed by "ab\r" gives "ab"; a text that is only the mark gives an empty string.
    if (length > 2 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        return text.substr(3, static_cast<std::size_t>(length - 3));
    }
    return text.substr(0, static_cast<std::size_t>(length));
}

std::string Sprintf_va(const char* format, va_list arguments) {
    constexpr int buffer_size = 1024;
    char buffer[buffer_size];
    va_list first_pass;
    // A va_list can be traversed only once, so each pass uses its own copy and the caller's list
    // stays usable for the second pass.
    va_copy(first_pass, arguments);
    const int length = std::vsnprintf(buffer, buffer_size, format, first_pass);
    va_end(first_pass);
    if (length < 0) {
        throw std::runtime_error(std::string("Error in printf for fmt: '") + format + "'");
    }
    // vsnprintf returns the full length without the terminator, so a length below 1024 means the
    // whole text fit. For a 1500-character result the second pass writes into 1501 bytes, and
    // resize drops the terminator slot.
    if (length < buffer_size) {
        return std::string(buffer);
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    va_list second_pass;
    va_copy(second_pass, arguments);
    std::vsnprintf(&text[0], text.size(), format, second_pass);
    va_end(second_pass);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string Sprintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // va_end must also run when formatting throws, hence the catch and rethrow.
    try {
        auto text = Sprintf_va(format, arguments);
        va_end(arguments);
        return text;
    } catch (...) {
        va_end(arguments);
        throw;
    }
}

std::string encode_float(float value, int precision) {
    std::ostringstream stream;
    stream << std::fixed << std::showpoint << std::setprecision(precision) << static_cast<double>(value);
    auto text = stream.str();
    const auto point = text.find('.');
    if (point != std::string::npos) {
        // Zeros are trimmed only while more than one digit follows the point: 1.5f at precision 4
        // gives "1.5000" and then "1.5", and 2.0f at precision 3 gives "2.0".
        while (text.size() - point - 1 > 1 && text.back() == '0') {
            text.pop_back();
        }
    }
    // A small negative value rounds to a negative zero: -0.0001f at precision 2 gives "-0.00", is
    // trimmed to "-0.0" and then becomes "0.0".
    if (text == "-0.0") {
        text = "0.0";
    }
    return text;
}

std::string shortenClassname(std::string name) {
    using boost::algorithm::erase_all;
    using boost::algorithm::replace_all;
    // Blanks go first so the later patterns match compact names: "std::vector<int,
    // std::allocator<int> >" becomes "vector<int,allocator<int>>" and then "vector<int>".
    erase_all(name, " ");
    erase_all(name, "std::");
    erase_all(name, "class");
    erase_all(name, "struct");
    erase_all(name, ",allocator<float>");
    erase_all(name, ",allocator<int>");
    erase_all(name, ",allocator<char>");
    replace_all(name, "basic_string<char,char_traits<char>>", "string");
    erase_all(name, ",allocator<string>");
    // Gives back the blank that the first step took from "unsigned int", "signed char" and the like.
    replace_all(name, "signed", "signed ");
    return name;
}

std::string demangle(const char* mangled_name) {
    if (mangled_name == nullptr) {
        throw std::logic_error("demangle: null type name");
    }
    int status = 0;
    // __cxa_demangle returns malloc'd memory owned by the caller, hence std::free as the deleter;
    // a status of 0 means success.
    std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(mangled_name, nullptr, nullptr, &status), &std::free);
    std::string text = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(mangled_name);
    return shortenClassname(std::move(text));
}

}  // namespace common
