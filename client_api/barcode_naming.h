#pragma once
// Barcode names: a kit's name pattern (one printf-style "%<digits>i" directive) formatted with
// a barcode index, the joined name of a dual (outer and inner) barcode, and the split of such a
// joined name. Internal to the library.
//
// Pure functions over two constant texts: safe from any thread.

#include <string>

namespace vorn::util::barcode_naming {

/// `pattern` formatted with `index`; an "a" is appended for index 12 when `uses_barcode_12a`.
/// Throws std::runtime_error "Invalid normalised pattern: <pattern>" unless the pattern holds
/// exactly one "%" followed by at most 3 digits and "i" (a wider field would be a huge name).
std::string generate_normalised_id(const std::string& pattern, int index, bool uses_barcode_12a);

/// "barcode_external" + the outer name's last two characters + "_internal" + the inner name's
/// last two. Throws std::out_of_range when a name is shorter than two characters.
std::string generate_dual_normalised_id(const std::string& outer_name, const std::string& inner_name);

/// Splits "barcode_external<outer>_internal<inner>". With a null `pattern` the outputs are the
/// two tokens ("external05", "internal02"); otherwise the names formatted from the two indices
/// (a trailing "a" in a token keeps the 12a form). False, with both outputs untouched, for a
/// name of another form or an index that does not parse. Throws as generate_normalised_id for
/// an invalid pattern.
bool extract_dual_barcodes(const std::string& dual_name, const std::string* pattern, std::string& outer_name,
                           std::string& inner_name);

}  // namespace vorn::util::barcode_naming
