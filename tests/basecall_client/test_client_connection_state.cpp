// The connection status machine: its transition table, error state and ordered notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "basecall_client/client_connection_state.h"
#include "common/logging/logger_options.h"
#include "tests/support/death_test_style.h"
#include "tests/basecall_client/engine_test_settings.h"
#include "tests/basecall_client/state_notification_log.h"

namespace basecall_service {
namespace {

using S = ClientStatus;
using engine_test::event_wait;
using engine_test::Notification;
using engine_test::NotificationLog;

const std::vector<S> ALL_STATUSES = {S::disconnected, S::preparing_connection, S::loading_config,
                                     S::loading_alignment_index, S::loading_bed_file, S::connecting,
                                     S::connected, S::error};

// The allowed changes, written out independently of the library's table.
const std::map<S, std::set<S>> ALLOWED = {
    {S::disconnected, {S::preparing_connection}},
    {S::preparing_connection, {S::disconnected, S::preparing_connection, S::loading_config, S::error}},
    {S::loading_config, {S::disconnected, S::preparing_connection, S::loading_alignment_index, S::error}},
    {S::loading_alignment_index, {S::disconnected, S::preparing_connection, S::loading_bed_file, S::error}},
    {S::loading_bed_file, {S::disconnected, S::preparing_connection, S::connecting, S::error}},
    {S::connecting, {S::disconnected, S::preparing_connection, S::connected, S::error}},
    {S::connected, {S::disconnected, S::preparing_connection, S::error}},
    {S::error, {S::disconnected}},
};

const ErrorState WALK_ERROR{ConnectionError::timed_out, "walk"};
const ErrorState NEXT_ERROR{ConnectionError::failed, "next"};

// Brings a fresh machine to `target` along allowed changes.
void walk_to(ClientConnectionState& state, S target) {
    // A fresh machine already starts disconnected, as StartsDisconnectedWithoutError checks, so no
    // call is needed to get there.
    if (target == S::disconnected) {
        return;
    }
    // The error status can only be entered through set_error, and disconnected may only move to
    // preparing_connection, so the walk takes that one step first. WALK_ERROR marks this route, so
    // a test can tell its error apart from one set by the change under test.
    if (target == S::error) {
        state.set_status(S::preparing_connection);
        state.set_error(WALK_ERROR);
        return;
    }
    // Follows the connect sequence, in which each step is allowed from the one before it. The walk
    // stops once it has set the target: reaching loading_bed_file takes four calls, namely
    // preparing_connection, loading_config, loading_alignment_index and loading_bed_file.
    for (S step : {S::preparing_connection, S::loading_config, S::loading_alignment_index, S::loading_bed_file,
                   S::connecting, S::connected}) {
        state.set_status(step);
        if (step == target) {
            return;
        }
    }
}

// The change to `next` by the operation that makes it.
void change_to(ClientConnectionState& state, S next) {
    // set_status must refuse the error status, as ErrorIsReachedOnlyThroughSetError shows, so a
    // change into error goes through set_error. It passes NEXT_ERROR, which the transition test
    // then expects to read back.
    if (next == S::error) {
        state.set_error(NEXT_ERROR);
    } else {
        state.set_status(next);
    }
}

// Pattern of a contract report in the process's standard error.
std::string contract_report(const std::string& message, const std::string& condition) {
    // Builds a regular expression for EXPECT_DEATH. The dot after "violation" is escaped, any line
    // number is accepted after the file name, and the condition is quoted. Callers must escape the
    // regex characters in `condition` themselves, as the transition test does with its brackets
    // and parentheses.
    return "Contract violation\\. " + message + "\nbasecall_client/client_connection_state:[0-9]+ \"" + condition +
           "\"";
}

// Runs `steps` on a fresh machine in a child process, which must end with `report`.
void expect_death_of(const std::function<void(ClientConnectionState&)>& steps, const std::string& report) {
    // Called before every EXPECT_DEATH. The whole block then runs in a child process, which passes
    // only if the child dies and its standard error matches `report`. The child sets the default
    // log options itself before it builds its own machine.
    tavik::test::use_fresh_process_death_tests();
    EXPECT_DEATH(
        {
            common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
            ClientConnectionState state;
            steps(state);
        },
        report);
}

// One ordered pair of statuses, the parameter of StatusTransition.
struct Transition {
    S from;
    S to;
};

// gtest calls PrintTo to show a failing parameter as "from to to" rather than as raw bytes.
void PrintTo(const Transition& change, std::ostream* out) {
    *out << to_string(change.from) << " to " << to_string(change.to);
}

// Crosses ALL_STATUSES with itself, 8 × 8 = 64 pairs, self changes included. So both
// preparing_connection to preparing_connection, which is allowed, and connected to connected,
// which is refused, are covered.
std::vector<Transition> all_pairs() {
    std::vector<Transition> pairs;
    for (S from : ALL_STATUSES) {
        for (S to : ALL_STATUSES) {
            pairs.push_back({from, to});
        }
    }
    return pairs;
}

class StatusTransition : public ::testing::TestWithParam<Transition> {};

// For each pair, the library's is_allowed_transition must agree with ALLOWED. An allowed pair is
// applied in process and read back. A refused one is replayed in a child process, which must die
// with a contract report that names both statuses.
TEST_P(StatusTransition, AllowedChangesApplyAndAnyOtherEndsTheProcess) {
    const Transition change = GetParam();
    // at() throws for a status that ALLOWED lacks, so ALLOWED needs an entry for every member of
    // ALL_STATUSES.
    const bool allowed = ALLOWED.at(change.from).count(change.to) > 0;
    EXPECT_EQ(is_allowed_transition(change.from, change.to), allowed);
    if (allowed) {
        ClientConnectionState state;
        walk_to(state, change.from);
        // ASSERT stops the test here if walk_to missed `from`, so a wrong walk is not reported as
        // a wrong change.
        ASSERT_EQ(state.get_status(), change.from);
        change_to(state, change.to);
        EXPECT_EQ(state.get_status(), change.to);
        // Only a change into error carries an error state. Every other allowed change must leave
        // ErrorState{}, and that includes error to disconnected, even though the walk had set
        // WALK_ERROR.
        EXPECT_EQ(state.get_error_state(), change.to == S::error ? NEXT_ERROR : ErrorState{});
        return;
    }
    // The lambda runs only inside the child process, where `change` is still alive, so capturing
    // it by reference holds.
    expect_death_of(
        [&change](ClientConnectionState& state) {
            walk_to(state, change.from);
            change_to(state, change.to);
        },
        contract_report("State transtion '" + to_string(change.from) + "' to '" + to_string(change.to) + "'",
                        "state_machine\\[m_status\\]\\.count\\(next_status\\) > 0"));
}

// The name generator turns each pair into a case name such as loading_config_to_error. Status
// names hold only letters and underscores, so every name is valid for gtest and all 64 are
// distinct.
INSTANTIATE_TEST_SUITE_P(EveryPair, StatusTransition, ::testing::ValuesIn(all_pairs()),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             return to_string(info.param.from) + "_to_" + to_string(info.param.to);
                         });

// Both set_status and set_status_if must die on the error status, even from preparing_connection,
// where error is an allowed next status. That leaves set_error as the only way in.
TEST(ClientConnectionStateDeath, ErrorIsReachedOnlyThroughSetError) {
    expect_death_of(
        [](ClientConnectionState& state) {
            // Leaves disconnected first, so the death comes from the error check and not from
            // disconnected to error being a refused transition.
            state.set_status(S::preparing_connection);
            state.set_status(S::error);
        },
        contract_report("set_status cannot be used to set an error state", "next_status != ClientStatus::error"));
    expect_death_of(
        [](ClientConnectionState& state) {
            state.set_status(S::preparing_connection);
            state.set_status_if(S::preparing_connection, S::error);
        },
        contract_report("set_status_if cannot be used to set an error state", "next_status != ClientStatus::error"));
}

// The second registration must end the process even though it is the same kind of handler, because
// only one handler may be held.
TEST(ClientConnectionStateDeath, OnlyOneHandlerMayBeRegistered) {
    expect_death_of(
        [](ClientConnectionState& state) {
            state.register_change_handler([](S, std::shared_ptr<ClientConnectionStateSnapshot>) {});
            state.register_change_handler([](S, std::shared_ptr<ClientConnectionStateSnapshot>) {});
        },
        contract_report("A connection state change handler may only be registered once\\.", "!m_change_handler"));
}

// The handler throws on its first notification. The child must log the exception text and die, so
// the exception is not swallowed.
TEST(ClientConnectionStateDeath, HandlerThatThrowsIsLoggedAndEndsTheProcess) {
    expect_death_of(
        [](ClientConnectionState& state) {
            state.register_change_handler([](S, std::shared_ptr<ClientConnectionStateSnapshot>) {
                throw std::runtime_error("handler broke");
            });
            // This is the one change queued for notification. It is delivered no later than the
            // destruction of `state` at the end of the block, so the throw is sure to happen
            // inside the child.
            state.set_status(S::preparing_connection);
            // Destruction delivers the queued notification at the latest.
        },
        "Exception thrown in external client state change handler: handler broke");
}

// A fresh machine reports disconnected and an empty error state, and so does its snapshot.
TEST(ClientConnectionState, StartsDisconnectedWithoutError) {
    ClientConnectionState state;
    EXPECT_EQ(state.get_status(), S::disconnected);
    EXPECT_EQ(state.get_error_state(), ErrorState{});
    // The text is the bracketed code followed by a space and the message. An empty message
    // therefore leaves a trailing space.
    EXPECT_EQ(to_string(state.get_error_state()), "[no_error] ");
    const auto snapshot = state.create_snapshot();
    EXPECT_EQ(snapshot->get_status(), S::disconnected);
    EXPECT_EQ(snapshot->get_error_state(), ErrorState{});
}

// The handler is registered before the walk, so every change is logged. walk_to connecting makes
// five changes (entries 0 to 4), set_error makes entry 5, and the conditional change to
// disconnected makes entry 6, seven in all.
TEST(ClientConnectionState, ErrorStateLastsUntilTheNextChange) {
    NotificationLog log;
    ClientConnectionState state;
    state.register_change_handler(log.handler());
    walk_to(state, S::connecting);
    state.set_error({ConnectionError::timed_out, "x"});
    EXPECT_EQ(state.get_status(), S::error);
    EXPECT_EQ(to_string(state.get_error_state()), "[timed_out] x");
    const auto snapshot = state.create_snapshot();
    EXPECT_EQ(snapshot->get_status(), S::error);
    EXPECT_EQ(snapshot->get_error_state(), (ErrorState{ConnectionError::timed_out, "x"}));

    // set_status_if first compares the current status with its first argument. The machine is in
    // error, not connected, so it returns false and changes nothing.
    EXPECT_FALSE(state.set_status_if(S::connected, S::disconnected));
    EXPECT_EQ(state.get_status(), S::error);
    // Leaving error through a change to disconnected clears the stored error state.
    EXPECT_TRUE(state.set_status_if(S::error, S::disconnected));
    EXPECT_EQ(state.get_status(), S::disconnected);
    EXPECT_EQ(state.get_error_state(), ErrorState{});

    // Notifications are delivered off the calling thread, so the test waits, within a bound, for
    // all seven to arrive.
    ASSERT_TRUE(log.wait_for(7, event_wait()));
    // Entry 5 is the change made by set_error, counted as above.
    const Notification failure = log.entries()[5];
    EXPECT_EQ(failure.previous, S::connecting);
    EXPECT_EQ(failure.status, S::error);
    EXPECT_EQ(failure.error_state, (ErrorState{ConnectionError::timed_out, "x"}));
    // Entry 6, the change out of error, already carries the cleared error state.
    EXPECT_EQ(log.entries()[6].error_state, ErrorState{});
}

// The handler is registered after the walk, so only the refused call could produce a notification.
// The inner scope destroys the machine, flushing anything queued, before the log is checked for
// emptiness.
TEST(ClientConnectionState, RefusedConditionalChangeNeitherChangesNorNotifies) {
    NotificationLog log;
    {
        ClientConnectionState state;
        walk_to(state, S::connected);
        state.register_change_handler(log.handler());
        EXPECT_FALSE(state.set_status_if(S::error, S::disconnected));
        EXPECT_EQ(state.get_status(), S::connected);
    }  // destruction delivers whatever was queued
    EXPECT_TRUE(log.entries().empty());
}

// The two changes made before registration are never announced. A self change such as
// preparing_connection to preparing_connection is announced even though the status stays the same.
TEST(ClientConnectionState, OnlyChangesAfterRegistrationAreAnnounced) {
    NotificationLog log;
    {
        ClientConnectionState state;
        state.set_status(S::preparing_connection);
        state.set_status(S::loading_config);
        state.register_change_handler(log.handler());
        state.set_status(S::preparing_connection);
        state.set_status(S::preparing_connection);
    }
    // The first announced change reports loading_config as its previous status. That status was
    // set before registration, so `previous` follows the machine and not what the handler has
    // seen.
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].previous, S::loading_config);
    EXPECT_EQ(entries[0].status, S::preparing_connection);
    EXPECT_EQ(entries[1].previous, S::preparing_connection);
    EXPECT_EQ(entries[1].status, S::preparing_connection);
}

TEST(ClientConnectionState, SlowHandlerDelaysOnlyLaterNotificationsWhichKeepTheirOrderAndSnapshots) {
    NotificationLog log;
    // `release` gates the handler. Each notification waits on it, for at most event_wait(), so the
    // first one holds up delivery of all the later ones.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<S> live_statuses;  // what the handler read back from the machine; notifier thread only
    ClientConnectionState state;
    state.register_change_handler([&](S previous, std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
        // The bounded wait keeps a failure before set_value from hanging the notifier thread. Once
        // the promise is set, every later wait returns at once.
        released.wait_for(event_wait());
        live_statuses.push_back(state.get_status());  // a handler may call back into the machine
        // The snapshot is discarded. The call only shows that taking a snapshot from inside the
        // handler returns.
        state.create_snapshot();
        // Records the snapshot that came with the change, not the machine's live status.
        log.record({previous, snapshot->get_status(), snapshot->get_error_state()});
    });

    // Six changes, each returning while the handler is still blocked on the first one.
    state.set_status(S::preparing_connection);
    state.set_status(S::loading_config);
    state.set_error({ConnectionError::file_load_timeout, "slow"});
    EXPECT_TRUE(state.set_status_if(S::error, S::disconnected));
    state.set_status(S::preparing_connection);
    state.set_status(S::preparing_connection);
    // Every change returned while the first notification is still held up.
    EXPECT_EQ(state.get_status(), S::preparing_connection);
    // Nothing has been recorded yet, because the first notification is still held up.
    EXPECT_TRUE(log.entries().empty());

    release.set_value();
    ASSERT_TRUE(log.wait_for(6, event_wait()));
    // Of the six expected notifications, only the third, the change made by set_error, carries an
    // error state.
    const std::vector<Notification> expected = {
        {S::disconnected, S::preparing_connection, {}},
        {S::preparing_connection, S::loading_config, {}},
        {S::loading_config, S::error, {ConnectionError::file_load_timeout, "slow"}},
        {S::error, S::disconnected, {}},
        {S::disconnected, S::preparing_connection, {}},
        {S::preparing_connection, S::preparing_connection, {}},
    };
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("notification " + std::to_string(i));
        EXPECT_EQ(entries[i].previous, expected[i].previous);
        EXPECT_EQ(entries[i].status, expected[i].status);
        EXPECT_EQ(entries[i].error_state, expected[i].error_state);
    }
    // The snapshots told the status of their change, while the machine had moved on.
    EXPECT_EQ(live_statuses.at(2), S::preparing_connection);
}

// Registers a handler that takes its time over every change before recording it in `log`, so
// that changes queue up behind it.
void record_slowly(ClientConnectionState& state, NotificationLog& log) {
    // `log` is captured by reference, so it must outlive `state`. Callers declare it first for
    // that reason. At 20 ms per change, the six changes of a walk to connected need at least 120
    // ms to deliver, long after walk_to has returned.
    state.register_change_handler([&log](S previous, std::shared_ptr<ClientConnectionStateSnapshot> snapshot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log.record({previous, snapshot->get_status(), snapshot->get_error_state()});
    });
}

// The changes that walk_to makes on the way to connected.
const std::vector<S> TO_CONNECTED = {S::preparing_connection, S::loading_config, S::loading_alignment_index,
                                     S::loading_bed_file, S::connecting, S::connected};

// The destructor at the end of the inner scope must deliver all six queued notifications, in
// order, before the log is read.
TEST(ClientConnectionState, DestructionDeliversEveryQueuedNotification) {
    NotificationLog log;
    {
        ClientConnectionState state;
        record_slowly(state, log);
        walk_to(state, S::connected);
    }
    EXPECT_EQ(log.statuses(), TO_CONNECTED);
}

// flush_notifications returns only after every queued change has been delivered, so no wait is
// needed before the first check. Delivery then carries on for later changes.
TEST(ClientConnectionState, FlushReturnsOnceEveryAnnouncedChangeWasDelivered) {
    NotificationLog log;
    ClientConnectionState state;
    record_slowly(state, log);
    walk_to(state, S::connected);
    state.flush_notifications();
    EXPECT_EQ(log.statuses(), TO_CONNECTED);
    // The notifier carries on after a flush.
    state.set_status(S::disconnected);
    // The seventh notification is the change from connected to disconnected.
    ASSERT_TRUE(log.wait_for(7, event_wait()));
    EXPECT_EQ(log.statuses().back(), S::disconnected);
}

}  // namespace
}  // namespace basecall_service
