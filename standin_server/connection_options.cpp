/*
 * Checks the text values of a client's connection options against a fixed table of option names
 * and value types, and reads numeric options back out. option_format_problem walks the table in
 * table order and tests each option the request holds with reads_as, which pairs a character check
 * with a whole-text parse by read_number in the classic locale. The first failure becomes a reason
 * built from type_text. float_option and uint_option reuse read_number and fall back both when the
 * option is absent and when its text does not parse. Names missing from the table are never looked
 * at.
 */
#include "standin_server/connection_options.h"

#include <array>
#include <limits>
#include <locale>
#include <sstream>

namespace standin_server {

namespace {

// The six value formats an option can have; each one has a case in both reads_as and type_text.
enum class ValueType { text, boolean, int32, uint32, uint64, real };

struct OptionFormat {
    const char* name;
    ValueType type;
};

// Every option a client may send, with the type its value is read as.
const std::array<OptionFormat, 39> OPTION_FORMATS{{
    {"timeout_interval", ValueType::uint32},
    {"client_name", ValueType::text},
    {"barcode_kits", ValueType::text},
    {"num_extra_bases_trim", ValueType::int32},
    {"require_barcodes_both_ends", ValueType::boolean},
    {"allow_inferior_barcodes", ValueType::boolean},
    {"detect_barcodes", ValueType::boolean},
    {"detect_adapter", ValueType::boolean},
    {"detect_primer", ValueType::boolean},
    {"detect_mid_strand_barcodes", ValueType::boolean},
    {"detect_mid_strand_adapter", ValueType::boolean},
    {"min_score_barcode_front", ValueType::real},
    {"min_score_barcode_rear", ValueType::real},
    {"min_score_barcode_mask", ValueType::real},
    {"min_score_barcode_mid", ValueType::real},
    {"min_score_adapter_mid", ValueType::real},
    {"min_score_adapter", ValueType::real},
    {"min_score_primer", ValueType::real},
    {"enable_trim_barcodes", ValueType::boolean},
    {"trim_adapters", ValueType::boolean},
    {"trim_primers", ValueType::boolean},
    {"lamp_kit", ValueType::text},
    {"min_score_lamp", ValueType::real},
    {"min_score_lamp_mask", ValueType::real},
    {"min_score_lamp_target", ValueType::real},
    {"additional_lamp_context_bases", ValueType::uint64},
    {"min_length_lamp_context", ValueType::uint64},
    {"min_length_lamp_target", ValueType::uint64},
    {"align_ref", ValueType::text},
    {"align_type", ValueType::text},
    {"bed_file", ValueType::text},
    {"minimap_opt_string", ValueType::text},
    {"move_and_trace_enabled", ValueType::boolean},
    {"post_out", ValueType::boolean},
    {"do_read_splitting", ValueType::boolean},
    {"max_read_split_depth", ValueType::uint32},
    {"min_score_read_splitting", ValueType::real},
    {"barcode_list", ValueType::text},
    {"pair_by_channel", ValueType::boolean},
}};

// True only when at least one character follows `from` and all of them are ASCII digits: "-12"
// from 1 is true, while "-" from 1 and "" from 0 are both false.
bool all_digits(const std::string& text, std::size_t from) {
    if (text.size() <= from) {
        return false;
    }
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// Reads the whole text as a T in the classic locale; none when anything is left over or it overflows.
template <typename T>
std::optional<T> read_number(const std::string& text) {
    // The classic locale keeps the result the same whatever the process locale is, so a thousands
    // separator is never accepted.
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value{};
    // A failed or out-of-range extraction sets failbit, and leftover text leaves peek short of
    // EOF: "12abc" and "4294967296" as uint32_t both give none. Leading whitespace would be
    // skipped here, which is why reads_as checks the characters first.
    if (!(stream >> value) || stream.peek() != std::char_traits<char>::eof()) {
        return std::nullopt;
    }
    return value;
}

// Text always passes. A boolean must be exactly "0" or "1", so "true" and "01" are both rejected.
bool reads_as(const std::string& value, ValueType type) {
    switch (type) {
        case ValueType::text:
            return true;
        case ValueType::boolean:
            return value == "0" || value == "1";
        case ValueType::int32:
            // Only a leading '-' is allowed, so "+5" fails. "-2147483648" passes, while
            // "2147483648" fails in read_number by overflow.
            return all_digits(value, value.rfind('-', 0) == 0 ? 1 : 0) && read_number<int32_t>(value).has_value();
        case ValueType::uint32:
            // The digit check runs first, so "-1" and " 7" are rejected before the stream gets a
            // chance to accept them.
            return all_digits(value, 0) && read_number<uint32_t>(value).has_value();
        case ValueType::uint64:
            return all_digits(value, 0) && read_number<uint64_t>(value).has_value();
        case ValueType::real:
            // The character filter rejects "inf", "nan" and whitespace. read_number then rejects
            // malformed mixes: "1.5.2" stops after "1.5" and leaves '.' unread.
            return !value.empty() && value.find_first_not_of("+-.0123456789eE") == std::string::npos &&
                   read_number<float>(value).has_value();
    }
    // Reached only for a ValueType outside the enumerators, which is treated as unreadable.
    return false;
}

// These phrases complete the "expects ..." part of the reason that option_format_problem returns.
const char* type_text(ValueType type) {
    switch (type) {
        case ValueType::text:
            return "a text";
        case ValueType::boolean:
            return "a boolean (0 or 1)";
        case ValueType::int32:
            return "a 32-bit integer";
        case ValueType::uint32:
            return "an unsigned 32-bit integer";
        case ValueType::uint64:
            return "an unsigned 64-bit integer";
        case ValueType::real:
            return "a decimal number";
    }
    return "a value";
}

}  // namespace

// Several bad options still yield one reason, the one for the option listed first in
// OPTION_FORMATS, not the first one in the request.
std::string option_format_problem(const ConnectionRequest& request) {
    for (const OptionFormat& format : OPTION_FORMATS) {
        const auto it = request.items.find(format.name);
        // An option absent from the request is skipped; only a value that is present but
        // unreadable stops the walk.
        if (it != request.items.end() && !reads_as(it->second, format.type)) {
            return std::string("Option ") + format.name + " expects " + type_text(format.type) + ": " + it->second;
        }
    }
    return {};
}

// value_or also covers a value that is present but does not parse, so "1.5x" gives `fallback` just
// as absence does.
float float_option(const ConnectionRequest& request, const std::string& key, float fallback) {
    const auto it = request.items.find(key);
    return it == request.items.end() ? fallback : read_number<float>(it->second).value_or(fallback);
}

// Same lookup as float_option. A missing key returns `fallback` without parsing anything.
uint32_t uint_option(const ConnectionRequest& request, const std::string& key, uint32_t fallback) {
    const auto it = request.items.find(key);
    return it == request.items.end() ? fallback : read_number<uint32_t>(it->second).value_or(fallback);
}

}  // namespace standin_server
