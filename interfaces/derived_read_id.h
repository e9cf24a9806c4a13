// Read ids of derived reads: name-based UUIDs (RFC 4122 version 5, SHA-1) computed from the
// parent read's id under one of two fixed namespaces, so that a parent always yields the same
// children. Index 0 names a clone or the first part of a split, index 1 the second part.
//
// Thread-safe: calls of one index are serialised.
#pragma once

#include <cstdint>
#include <string>

namespace interfaces {

// Namespace of index 0 and of index 1.
extern const char* const namespace_uuid_1;
extern const char* const namespace_uuid_2;

// The derived id in canonical text form (36 characters, lower-case hexadecimal, 8-4-4-4-12):
// SHA-1 over the namespace's 16 bytes and the bytes of parent_id.
// Throws std::out_of_range for an index other than 0 or 1.
std::string generate_dervived_uuid(const std::string& parent_id, std::uint64_t index);

}  // namespace interfaces
