// Typed metadata keys: each names one entry and fixes its value type, so that code relying on an
// entry reads it in one call (Metadata::get<K>) and fails uniformly when it is missing.
#pragma once

#include <string>

namespace read_data {

struct read_id {
    using value_type = std::string;
    static constexpr const char* name = "read_id";
};

struct duration {
    using value_type = unsigned long;
    static constexpr const char* name = "duration";
};

struct strand_id {
    using value_type = std::string;
    static constexpr const char* name = "strand_id";
};

}  // namespace read_data

namespace basecall_data {

struct sequence_length {
    using value_type = unsigned long;
    static constexpr const char* name = "sequence_length";
};

struct trimmed_events {
    using value_type = unsigned long;
    static constexpr const char* name = "trimmed_events";
};

struct num_events {
    using value_type = unsigned long;
    static constexpr const char* name = "num_events";
};

struct model_stride {
    using value_type = unsigned long;
    static constexpr const char* name = "model_stride";
};

struct base_mod_alphabet {
    using value_type = std::string;
    static constexpr const char* name = "base_mod_alphabet";
};

struct state_size {
    using value_type = unsigned long;
    static constexpr const char* name = "state_size";
};

}  // namespace basecall_data

namespace vorn::data_wrappers {
// The keys are also reachable from the container's own namespace.
namespace read_data = ::read_data;
namespace basecall_data = ::basecall_data;
}  // namespace vorn::data_wrappers
