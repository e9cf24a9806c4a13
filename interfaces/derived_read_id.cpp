/*
 * Derives child read ids from a parent id with SHA-1 name-based UUIDs, one fixed namespace per
 * index. The namespace chosen by the index is what makes the child ids of one parent differ.
 */
#include "interfaces/derived_read_id.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace interfaces {

const char* const namespace_uuid_1 = "b78fc4a1-ab84-4819-b68d-4665952cb457";
const char* const namespace_uuid_2 = "488ca08b-5a28-4018-9cb6-3bac4a0132d9";

std::string generate_dervived_uuid(const std::string& parent_id, std::uint64_t index) {
    // Both generators are built once, on the first call; the language makes that first
    // initialisation thread-safe.
    static const std::array<boost::uuids::name_generator_sha1, 2> generators = {
            boost::uuids::name_generator_sha1(boost::uuids::string_generator()(namespace_uuid_1)),
            boost::uuids::name_generator_sha1(boost::uuids::string_generator()(namespace_uuid_2))};
    // Each index has its own mutex, so calls for index 0 never wait on calls for index 1.
    static std::array<std::mutex, 2> generator_mutexes;
    // An index of 2 throws "No namespace for derived read ids of index 2".
    if (index >= generators.size()) {
        throw std::out_of_range("No namespace for derived read ids of index " + std::to_string(index));
    }
    const std::lock_guard<std::mutex> lock(generator_mutexes[index]);
    // The id's bytes exactly: no terminator, no length, no character conversion.
    return boost::uuids::to_string(generators[index](parent_id.data(), parent_id.size()));
}

}  // namespace interfaces
