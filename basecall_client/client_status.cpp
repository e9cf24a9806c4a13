#include "basecall_client/client_status.h"

#include <array>
#include <stdexcept>

namespace basecall_service {

namespace {

constexpr std::uint32_t bit(ClientStatus status) {
    return 1u << static_cast<std::uint32_t>(status);
}

// For each status, the set of statuses that may follow it, as a bit per status.
constexpr std::uint32_t falls_back = bit(ClientStatus::disconnected) |
                                     bit(ClientStatus::preparing_connection) |
                                     bit(ClientStatus::error);
constexpr std::array<std::uint32_t, 8> state_machine = {
    /* disconnected */ bit(ClientStatus::preparing_connection),
    /* preparing_connection */ falls_back | bit(ClientStatus::loading_config),
    /* loading_config */ falls_back | bit(ClientStatus::loading_alignment_index),
    /* loading_alignment_index */ falls_back | bit(ClientStatus::loading_bed_file),
    /* loading_bed_file */ falls_back | bit(ClientStatus::connecting),
    /* connecting */ falls_back | bit(ClientStatus::connected),
    /* connected */ falls_back,
    /* error */ bit(ClientStatus::disconnected),
};

}  // namespace

std::string to_string(ClientStatus status) {
    switch (status) {
    case ClientStatus::disconnected: return "disconnected";
    case ClientStatus::preparing_connection: return "preparing_connection";
    case ClientStatus::loading_config: return "loading_config";
    case ClientStatus::loading_alignment_index: return "loading_alignment_index";
    case ClientStatus::loading_bed_file: return "loading_bed_file";
    case ClientStatus::connecting: return "connecting";
    case ClientStatus::connected: return "connected";
    case ClientStatus::error: return "error";
    }
    throw std::runtime_error("unrecognised ClientStatus value");
}

std::ostream& operator<<(std::ostream& out, ClientStatus status) {
    return out << to_string(status);
}

bool is_allowed_transition(ClientStatus from, ClientStatus to) {
    const auto from_index = static_cast<std::uint32_t>(from);
    const auto to_index = static_cast<std::uint32_t>(to);
    if (from_index >= state_machine.size() || to_index >= state_machine.size()) {
        return false;
    }
    return (state_machine[from_index] & bit(to)) != 0;
}

std::string transition_description(ClientStatus from, ClientStatus to) {
    return "State transtion '" + to_string(from) + "' to '" + to_string(to) + "'";
}

}  // namespace basecall_service
