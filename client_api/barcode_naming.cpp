#include "client_api/barcode_naming.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>

namespace vorn::util::barcode_naming {

namespace {

// A joined name is these two prefixes, each followed by the last two characters of a name, and
// extract_dual_barcodes expects exactly that shape when it splits on "_".
constexpr const char DUAL_BARCODE_OUTER_PREFIX[] = "barcode_external";
constexpr const char DUAL_BARCODE_INNER_PREFIX[] = "_internal";

// A field width of more digits would ask Boost.Format for a name of billions of characters.
constexpr std::size_t MAX_DIRECTIVE_DIGITS = 3;
// "external" and "internal" before the index of a dual-barcode token.
constexpr std::size_t TOKEN_PREFIX_LENGTH = 8;

// parsed stays false on every rejection, so callers test it before using index or has_a.
struct ParsedIndex {
    bool parsed = false;
    int index = 0;
    bool has_a = false;
};

/// The index after the 8-character prefix of a dual-barcode token: an optional "-" and
/// decimal digits within 32 bits ("-0" refused), with an optional trailing "a".
ParsedIndex extract_index(std::string token) {
    ParsedIndex result;
    // A token of 8 characters or fewer becomes empty here and is refused below.
    token.erase(0, std::min(token.size(), TOKEN_PREFIX_LENGTH));
    // The "a" is removed before the sign and the digits are checked, so "external12a" yields the
    // digits "12" with has_a set.
    if (!token.empty() && token.back() == 'a') {
        token.pop_back();
        result.has_a = true;
    }
    const bool negative = !token.empty() && token.front() == '-';
    const std::string digits = negative ? token.substr(1) : token;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return result;
    }
    long long value = 0;
    for (const char digit : digits) {
        value = value * 10 + (digit - '0');
        // Stops once past INT_MAX + 1, the magnitude of INT_MIN, so long digit strings cannot
        // overflow the long long. For example "2147483648" survives here for "-2147483648" and is
        // refused below when positive.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return result;
        }
    }
    if (negative) {
        value = -value;
    }
    // The negative-and-zero test refuses "-0"; the range tests refuse "2147483648" without a sign.
    if ((negative && value == 0) || value > INT_MAX || value < INT_MIN) {
        return result;
    }
    result.parsed = true;
    result.index = static_cast<int>(value);
    return result;
}

[[noreturn]] void invalid_pattern(const std::string& pattern) {
    throw std::runtime_error("Invalid normalised pattern: " + pattern);
}

}  // namespace

std::string generate_normalised_id(const std::string& pattern, int index, bool uses_barcode_12a) {
    // Exactly one "%" is allowed, so a literal "%%" or a second directive throws.
    if (std::count(pattern.begin(), pattern.end(), '%') != 1) {
        invalid_pattern(pattern);
    }
    std::size_t position = pattern.find('%') + 1;
    const std::size_t digits_start = position;
    while (position < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[position]))) {
        ++position;
    }
    // The directive must be "%", then at most three digits, then "i": "%02i" passes, while "%d"
    // and "%0004i" throw.
    if (position >= pattern.size() || pattern[position] != 'i' || position - digits_start > MAX_DIRECTIVE_DIGITS) {
        invalid_pattern(pattern);
    }
    std::string name = (boost::format(pattern) % index).str();
    // For example, "barcode%02i" with index 12 gives "barcode12a"; other indices get no suffix.
    if (uses_barcode_12a && index == 12) {
        name += "a";
    }
    return name;
}

std::string generate_dual_normalised_id(const std::string& outer_name, const std::string& inner_name) {
    const auto last_two = [](const std::string& name) { return name.substr(name.size() - 2); };
    // Both lengths are checked before last_two runs, because substr would otherwise get an
    // underflowed position.
    if (outer_name.size() < 2 || inner_name.size() < 2) {
        throw std::out_of_range("generate_dual_normalised_id: a barcode name is shorter than two characters");
    }
    return DUAL_BARCODE_OUTER_PREFIX + last_two(outer_name) + DUAL_BARCODE_INNER_PREFIX + last_two(inner_name);
}

bool extract_dual_barcodes(const std::string& dual_name, const std::string* pattern, std::string& outer_name,
                           std::string& inner_name) {
    std::vector<std::string> tokens;
    boost::algorithm::split(tokens, dual_name, [](char c) { return c == '_'; });
    const auto starts_with = [](const std::string& token, const char* prefix) {
        // Requires more than 8 characters, so each token has something after "external" or
        // "internal".
        return token.size() > TOKEN_PREFIX_LENGTH && token.compare(0, TOKEN_PREFIX_LENGTH, prefix) == 0;
    };
    if (tokens.size() != 3 || tokens[0] != "barcode" || !starts_with(tokens[1], "external") ||
        !starts_with(tokens[2], "internal")) {
        return false;
    }
    // With no pattern, the raw tokens are returned without their indices being parsed.
    if (pattern == nullptr) {
        outer_name = tokens[1];
        inner_name = tokens[2];
        return true;
    }
    const ParsedIndex outer = extract_index(tokens[1]);
    if (!outer.parsed) {
        return false;
    }
    const ParsedIndex inner = extract_index(tokens[2]);
    if (!inner.parsed) {
        return false;
    }
    // Both names are formatted into locals before either output is assigned, so a throw or a
    // refusal leaves both outputs untouched.
    std::string outer_result = generate_normalised_id(*pattern, outer.index, outer.has_a);
    std::string inner_result = generate_normalised_id(*pattern, inner.index, inner.has_a);
    outer_name = std::move(outer_result);
    inner_name = std::move(inner_result);
    return true;
}

}  // namespace vorn::util::barcode_naming
