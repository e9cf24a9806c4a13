/*
 * Converts SAM optional fields between "TG:T:value" text and typed AuxData values. parse_aux_field
 * checks the fixed prefix and then stores a value chosen by the type letter: a char, a string, an
 * int32, a float, or a packed array built by parse_array and store_element in the subtype's width.
 * It turns out_of_range from the standard conversions into a false return with an error text.
 * write_aux_field does the reverse and reads array elements back through element_text.
 * array_as_words copies an array's bytes out as 32-bit words, and no state is shared between
 * calls.
 */
#include "bam/aux_fields.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "data_wrappers/number_text.h"

namespace vorn::bam::util::internal {

namespace {

// This is two tag characters, ':', the type letter and ':'. The value starts at this index, so a
// field of exactly this length has an empty value.
constexpr std::size_t MIN_FIELD_LENGTH = 5;  // "TG:T:"

std::string invalid_type(char letter) {
    return std::string("Invalid auxiliary data type) '") + letter + "' found in alignment record";
}

// Returns the bytes per element of an array subtype. A result of 0 marks an unknown subtype, and
// callers use it as their validity test.
std::size_t element_size(char subtype) {
    switch (subtype) {
        case 'c': case 'C': return 1;
        case 's': case 'S': return 2;
        case 'i': case 'I': case 'f': return 4;
        default: return 0;
    }
}

template <typename T>
bool fits(long long value) {
    return value >= static_cast<long long>(std::numeric_limits<T>::min()) &&
           value <= static_cast<long long>(std::numeric_limits<T>::max());
}

// Copies the bytes of `value` into slot `index` of a buffer that must already be sized for that
// slot, in machine byte order. memcpy places no alignment demand on the byte vector.
template <typename T>
void store(std::vector<uint8_t>& data, std::size_t index, T value) {
    std::memcpy(data.data() + index * sizeof(T), &value, sizeof(T));
}

// Stores one array number as element `index`; false when the subtype cannot hold it.
// Out-of-range conversions of the standard functions throw std::out_of_range, caught by the caller.
bool store_element(AuxNumericalArray& array, std::size_t index, const std::string& number) {
    if (array.type == 'f') {
        store(array.data, index, vorn::data_wrappers::parse_float(number));
        return true;
    }
    // Every integer subtype goes through a 64-bit parse. A number inside long long but outside the
    // subtype gives false, and one beyond long long makes stoll throw out_of_range.
    const long long value = std::stoll(number);
    switch (array.type) {
        // The comma expression stores the value and yields true only once fits has succeeded;
        // otherwise && skips the store.
        case 'c': return fits<int8_t>(value) && (store(array.data, index, static_cast<int8_t>(value)), true);
        case 'C': return fits<uint8_t>(value) && (store(array.data, index, static_cast<uint8_t>(value)), true);
        case 's': return fits<int16_t>(value) && (store(array.data, index, static_cast<int16_t>(value)), true);
        case 'S': return fits<uint16_t>(value) && (store(array.data, index, static_cast<uint16_t>(value)), true);
        case 'i': return fits<int32_t>(value) && (store(array.data, index, static_cast<int32_t>(value)), true);
        default: return fits<uint32_t>(value) && (store(array.data, index, static_cast<uint32_t>(value)), true);
    }
}

// Reads a 'B' value: a subtype letter, then the numbers after its comma.
bool parse_array(const std::string& value, const std::string& field, AuxNumericalArray& array, std::string& error) {
    // An empty value gives subtype '\0', which element_size rejects like any unknown letter.
    array.type = value.empty() ? '\0' : value[0];
    const std::size_t size = element_size(array.type);
    if (size == 0) {
        error = invalid_type(array.type);
        return false;
    }
    // The element count is the number of commas, one before each number. For "c,1,-2" the count is
    // 2 and two zero bytes are allocated before parsing.
    std::size_t count = 0;
    for (const char c : value) {
        count += c == ',' ? 1 : 0;
    }
    array.count = static_cast<uint32_t>(count);
    array.data.assign(count * size, 0);
    std::size_t index = 0;
    // Numbers start after the subtype letter and its comma. For "c,1,-2" the pieces are "1" (start
    // 2, comma at 3) and "-2" (start 4, running to the end).
    for (std::size_t start = 2; start < value.size();) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) {
            comma = value.size();
        }
        if (index >= count) {
            throw std::runtime_error("Hit end of buffer while writing data");
        }
        // A number beyond long long or float throws out_of_range, and a false return from
        // store_element means the subtype cannot hold the number. Both give the same range error.
        try {
            if (!store_element(array, index, value.substr(start, comma - start))) {
                error = "Aux value out of range: " + field;
                return false;
            }
        } catch (const std::out_of_range&) {
            error = "Aux value out of range: " + field;
            return false;
        }
        ++index;
        start = comma + 1;
    }
    return true;
}

template <typename T>
T element(const AuxNumericalArray& array, std::size_t index) {
    T value;
    std::memcpy(&value, array.data.data() + index * sizeof(T), sizeof(T));
    return value;
}

// Throws when the buffer holds fewer bytes than `count` elements of the subtype need, so
// element_text never reads past the end.
void require_bytes(const AuxNumericalArray& array) {
    if (array.data.size() < static_cast<std::size_t>(array.count) * element_size(array.type)) {
        throw std::runtime_error("Hit end of buffer while extracting data");
    }
}

// The default branch serves 'f', the only subtype left once element_size has accepted the letter.
std::string element_text(const AuxNumericalArray& array, std::size_t i) {
    switch (array.type) {
        case 'c': return std::to_string(element<int8_t>(array, i));
        case 'C': return std::to_string(element<uint8_t>(array, i));
        case 's': return std::to_string(element<int16_t>(array, i));
        case 'S': return std::to_string(element<uint16_t>(array, i));
        case 'i': return std::to_string(element<int32_t>(array, i));
        case 'I': return std::to_string(element<uint32_t>(array, i));
        default: return float_to_stripped_string(element<float>(array, i));
    }
}

}  // namespace

// Trims trailing zeros from the fixed-point text. For "1.500000" the last non-zero character is at
// index 2, and erasing from 3 leaves "1.5". A text made only of zeros becomes empty.
std::string float_to_stripped_string(float value) {
    std::string text = vorn::data_wrappers::format_fixed(static_cast<double>(value));
    const std::size_t last = text.find_last_not_of('0');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

bool parse_aux_field(const std::string& field, AuxData& out, std::string& error) {
    // Rejects a field that is shorter than the prefix or lacks ':' at positions 2 and 4, before
    // any index into the field.
    if (field.size() < MIN_FIELD_LENGTH || field[2] != ':' || field[4] != ':') {
        error = "Invalid aux data detected: " + field;
        return false;
    }
    out.tag = field.substr(0, 2);
    out.type = field[3];
    const std::string value = field.substr(MIN_FIELD_LENGTH);
    // Only out_of_range is caught here, so invalid_argument from stoi or stoll for non-numeric
    // text leaves this function.
    try {
        switch (out.type) {
            case 'A':
                if (value.empty()) {
                    error = "Invalid aux data detected: " + field;
                    return false;
                }
                out.value = value[0];
                return true;
            case 'Z':
            case 'H': out.value = value; return true;
            // Every integer field is read as int32 type 'i', whatever width it is later written
            // with.
            case 'i': out.value = static_cast<int32_t>(std::stoi(value)); return true;
            case 'f': out.value = vorn::data_wrappers::parse_float(value); return true;
            case 'B': {
                AuxNumericalArray array;
                if (!parse_array(value, field, array, error)) {
                    return false;
                }
                out.value = std::move(array);
                return true;
            }
            default: error = invalid_type(out.type); return false;
        }
    } catch (const std::out_of_range&) {
        error = "Aux value out of range: " + field;
        return false;
    }
}

bool write_aux_field(const AuxData& field, std::string& out, std::string& error) {
    // The text is built locally and appended only at the end, so `out` is unchanged when a type is
    // rejected or an any_cast throws.
    std::string text = "\t" + field.tag + ":";
    switch (field.type) {
        case 'A': text += "A:"; text += boost::any_cast<char>(field.value); break;
        case 'Z':
        case 'H': text += field.type; text += ':'; text += boost::any_cast<const std::string&>(field.value); break;
        case 'c': text += "i:" + std::to_string(boost::any_cast<int8_t>(field.value)); break;
        case 'C': text += "i:" + std::to_string(boost::any_cast<uint8_t>(field.value)); break;
        case 's': text += "i:" + std::to_string(boost::any_cast<int16_t>(field.value)); break;
        case 'S': text += "i:" + std::to_string(boost::any_cast<uint16_t>(field.value)); break;
        case 'i': text += "i:" + std::to_string(boost::any_cast<int32_t>(field.value)); break;
        case 'I': text += "i:" + std::to_string(boost::any_cast<uint32_t>(field.value)); break;
        case 'f': text += "f:" + float_to_stripped_string(boost::any_cast<float>(field.value)); break;
        case 'B': {
            const auto& array = boost::any_cast<const AuxNumericalArray&>(field.value);
            // The subtype is checked before require_bytes, because that size test would pass for
            // any buffer when element_size is 0.
            if (element_size(array.type) == 0) {
                error = "Invalid auxiliary data type encountered: " + std::string(1, array.type);
                return false;
            }
            require_bytes(array);
            text += "B:";
            text += array.type;
            for (std::size_t i = 0; i < array.count; ++i) {
                text += "," + element_text(array, i);
            }
            break;
        }
        default: error = "Invalid auxiliary data type encountered: " + std::string(1, field.type); return false;
    }
    out += text;
    return true;
}

// Only the byte size is checked, against `count` four-byte words; the subtype letter is not
// examined.
std::vector<uint32_t> array_as_words(const AuxNumericalArray& array) {
    if (array.data.size() < static_cast<std::size_t>(array.count) * sizeof(uint32_t)) {
        throw std::runtime_error("Hit end of buffer while extracting data");
    }
    std::vector<uint32_t> words(array.count);
    if (!words.empty()) {  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(words.data(), array.data.data(), words.size() * sizeof(uint32_t));
    }
    return words;
}

}  // namespace vorn::bam::util::internal
