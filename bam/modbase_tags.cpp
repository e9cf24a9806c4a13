// MM and ML tags of base-modification probabilities.
#include <array>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bam/bam_utils.h"
#include "bam/base_mod_context.h"

namespace vorn::bam::util {

namespace {

// The MM-tag code of each modified base's abbreviation.
struct ModbaseCode {
    std::string_view long_name;
    std::string_view code;
};
// Searched in order, with an exact, case-sensitive match on long_name.
constexpr std::array<ModbaseCode, 9> MODBASE_CODES{{
    {"6mA", "a"},  {"5mC", "m"},   {"5hmC", "h"}, {"5fc", "f"},  {"5caC", "c"},
    {"8oxoG", "o"}, {"5hmU", "g"}, {"5fU", "e"},  {"5caU", "b"},
}};

// An empty text passes, so an empty name is accepted and yields an empty code.
bool is_all_digits(const std::string& text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool is_canonical(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// Slot of a canonical base in has_context. 'T' and every other character, '\0' included, share
// slot 3.
size_t base_slot(char base) {
    switch (base) {
        case 'A': return 0;
        case 'C': return 1;
        case 'G': return 2;
        default: return 3;
    }
}

}  // namespace

// Tries the table first, then a digits-only name. On failure `code` is left as it was.
bool get_modbase_channel_name(std::string& code, const std::string& long_name, std::string& error) {
    for (const auto& entry : MODBASE_CODES) {
        if (entry.long_name == long_name) {
            code = entry.code;
            return true;
        }
    }
    // Numeric identifiers (ChEBI) stand for themselves in the MM tag.
    if (is_all_digits(long_name)) {
        code = long_name;
        return true;
    }
    error = "Unknown modified base abbreviation: " + long_name;
    return false;
}

bool generate_modbase_string(std::string& out, const std::string& sequence,
                             const std::string& alphabet, const std::string& long_names,
                             const std::string& context,
                             const data_wrappers::VecView<unsigned char>& probabilities,
                             uint8_t threshold, std::string& error) {
    const size_t n = sequence.size();
    const size_t k = alphabet.size();
    // Probabilities are position-major: channel i of position j sits at j * k + i, so a 4-base
    // read with 2 channels needs 8 bytes.
    if (k * n != probabilities.size) {
        error = "Mismatch between modbase_probs size and sequence length * num channels in "
                "modbase_alphabet!";
        return false;
    }
    // `out` is replaced, not appended to. The ML text is built alongside and joined on at the end.
    out = "MM:Z:";
    std::string ml = "ML:B:C";

    std::array<bool, 4> has_context{false, false, false, false};
    BaseModContext calling_context;
    if (!context.empty()) {
        // An undecodable context throws instead of returning false with `error` set.
        if (!calling_context.decode(context)) {
            throw std::runtime_error("Invalid base modification context string.");
        }
        for (const char base : {'A', 'C', 'G', 'T'}) {
            // A motif of two or more letters marks that base's entries with '?' below; otherwise
            // they get '.'.
            has_context[base_slot(base)] = calling_context.motif(base).size() >= 2;
        }
    }

    std::vector<int> mask = calling_context.get_sequence_mask(sequence);
    calling_context.update_mask(mask, sequence, alphabet, probabilities, threshold);

    std::istringstream names(long_names);
    char current_base = '\0';
    // A canonical letter names the base that the following channels modify. Each other letter is
    // one channel and takes the next name from long_names.
    for (size_t i = 0; i < k; ++i) {
        const char channel = alphabet[i];
        if (is_canonical(channel)) {
            current_base = channel;
            continue;
        }
        std::string long_name;
        names >> long_name;  // an empty name once the names run out
        std::string code;
        if (!get_modbase_channel_name(code, long_name, error)) {
            return false;
        }
        out += current_base;
        out += '+';
        out += code;
        out += has_context[base_slot(current_base)] ? '?' : '.';
        // `skip` counts occurrences of the base left out since the last written one. For base C
        // with a mask of 1 only at position 2 of "CACCG", the entry is "C+m.,1;" and ML gets one
        // value.
        size_t skip = 0;
        for (size_t j = 0; j < n; ++j) {
            if (sequence[j] != current_base) {
                continue;
            }
            if (mask[j] == 1) {
                // The raw probability byte for this position and channel, 0 to 255.
                const unsigned value = probabilities[j * k + i];
                out += ',' + std::to_string(skip);
                ml += ',' + std::to_string(value);
                skip = 0;
            } else {
                ++skip;
            }
        }
        out += ';';
    }
    // The result is two SAM fields, "MM:Z:..." then "ML:B:C,...", separated by a TAB.
    out += '\t';
    out += ml;
    return true;
}

// With no context, has_context stays all false and every entry gets '.' after its code.
bool generate_modbase_string(std::string& out, const std::string& sequence,
                             const std::string& alphabet, const std::string& long_names,
                             const data_wrappers::VecView<unsigned char>& probabilities,
                             uint8_t threshold, std::string& error) {
    return generate_modbase_string(out, sequence, alphabet, long_names, std::string(),
                                   probabilities, threshold, error);
}

}  // namespace vorn::bam::util
