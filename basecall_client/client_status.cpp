/*
 * Builds the status transition table once, as a static that is never destroyed, and answers
 * questions about it. It tells which statuses may follow a given one and whether one move is
 * allowed, and it gives the texts naming statuses and moves. state_machine is bound to the single
 * table during static initialisation. Both is_allowed_transition and the connection state's
 * contract check read the table through it.
 */
#include "basecall_client/client_status.h"

#include <stdexcept>

#include "common/never_destroyed.h"

namespace basecall_service {

TransitionTable::TransitionTable() {
    using S = ClientStatus;
    m_next = {
        {S::disconnected, {S::preparing_connection}},
        {S::preparing_connection, {S::disconnected, S::preparing_connection, S::loading_config, S::error}},
        {S::loading_config, {S::disconnected, S::preparing_connection, S::loading_alignment_index, S::error}},
        {S::loading_alignment_index, {S::disconnected, S::preparing_connection, S::loading_bed_file, S::error}},
        {S::loading_bed_file, {S::disconnected, S::preparing_connection, S::connecting, S::error}},
        {S::connecting, {S::disconnected, S::preparing_connection, S::connected, S::error}},
        {S::connected, {S::disconnected, S::preparing_connection, S::error}},
        {S::error, {S::disconnected}},
    };
}

// The row is looked up with find rather than the map's operator[], which would insert. A status
// outside the enum gets an empty set that is never destroyed, so the returned reference stays
// valid.
const std::set<ClientStatus>& TransitionTable::operator[](ClientStatus from) const {
    static const common::NeverDestroyed<std::set<ClientStatus>> no_status;
    const auto row = m_next.find(from);
    return row == m_next.end() ? no_status.get() : row->second;
}

namespace {
// Never destroyed: engines' threads may still check transitions while exit destroys the
// static objects.
const TransitionTable& the_transition_table() {
    static const common::NeverDestroyed<TransitionTable> table;
    return table.get();
}
}  // namespace

const TransitionTable& state_machine = the_transition_table();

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
    // This is reached only when the value matches no case, for example a ClientStatus cast from 8.
    throw std::runtime_error("unrecognised ClientStatus value");
}

std::ostream& operator<<(std::ostream& out, ClientStatus status) {
    return out << to_string(status);
}

bool is_allowed_transition(ClientStatus from, ClientStatus to) {
    return state_machine[from].count(to) > 0;
}

std::string transition_description(ClientStatus from, ClientStatus to) {
    // Both names come from to_string, so a status outside the enum throws here instead of
    // producing the text.
    return "State transtion '" + to_string(from) + "' to '" + to_string(to) + "'";
}

}  // namespace basecall_service
