// SAM optional fields ("TG:T:value") read into typed AuxData values and written back.
// Safe from any thread.
#pragma once

#include <string>

#include "bam/bam_record.h"

namespace vorn::bam::util::internal {

// The value printed with "%f" and every trailing '0' removed; the point stays (1.0 gives "1.").
std::string float_to_stripped_string(float value);

// Reads one field: 'A' (its first character), 'Z' and 'H' (text), 'i' (int32), 'f' (float) and
// 'B' (an array: a subtype c, C, s, S, i, I or f, then comma-separated numbers, as many as the
// value has commas). Returns false with `error` set for a malformed field ("Invalid aux data
// detected: <field>"), an unknown type or array subtype ("Invalid auxiliary data type) '<letter>'
// found in alignment record"), or a number its type cannot hold ("Aux value out of range: <field>").
// @throws std::invalid_argument for a number that is not one;
//         std::runtime_error "Hit end of buffer while writing data" for more array numbers than
//         the value's commas announce.
bool parse_aux_field(const std::string& field, AuxData& out, std::string& error);

// Appends "\t" and the field's text to `out`; every integer type is written as SAM type 'i' and
// floats through float_to_stripped_string. Returns false with "Invalid auxiliary data type
// encountered: <letter>" for an unknown type.
// @throws boost::bad_any_cast when the value does not have the type its letter names;
//         std::runtime_error "Hit end of buffer while extracting data" for an array whose bytes
//         are fewer than its count needs.
bool write_aux_field(const AuxData& field, std::string& out, std::string& error);

// The operation words of a 'B' array of 4-byte elements (the "CG" field of a long CIGAR).
// @throws std::runtime_error "Hit end of buffer while extracting data" for too few bytes.
std::vector<uint32_t> array_as_words(const AuxNumericalArray& array);

}  // namespace vorn::bam::util::internal
