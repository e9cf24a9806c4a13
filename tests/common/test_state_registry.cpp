// The registry of state providers: polling order, replacement, failing providers,
// removal of destroyed providers and concurrent requests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/state/concrete_state_logger.h"
#include "common/state/json_formatter.h"
#include "common/state/state_logging.h"

namespace {

namespace state = common::diagnostics::state;
using state::StateRecord;
using Kind = StateRecord::Kind;

// A provider that runs a given report and removes itself first when destroyed.
class Provider : public state::StateProvider {
public:
    // Without a report the provider only counts its calls.
    explicit Provider(std::function<void(state::StateLogger&)> report = {}) : m_report(std::move(report)) {}
    // Removes itself before the base destructor runs, so no request can reach a half-destroyed
    // object; ProviderWithoutOwnRemovalIsRemovedByTheBase shows the base also removes it.
    ~Provider() override { state::context::remove_provider(this); }

    void report_state(state::StateLogger& logger) const override {
        // Atomic and mutable because report_state is const and can run on a requesting thread
        // while the test thread reads calls().
        ++m_calls;
        if (m_report) {
            m_report(logger);
        }
    }

    int calls() const { return m_calls; }

private:
    std::function<void(state::StateLogger&)> m_report;
    mutable std::atomic<int> m_calls{0};
};

// Records as "<kind><name>[=<text of the value>]" for readable comparisons.
std::vector<std::string> describe(const std::vector<StateRecord>& records) {
    // Strings are quoted, an empty value is shown as null, and everything else goes through
    // std::to_string, so a bool shows as 1 or 0.
    std::vector<std::string> texts;
    for (const auto& record : records) {
        switch (record.kind) {
            case Kind::open_section:
                texts.push_back("+" + record.name);
                break;
            case Kind::close_section:
                texts.push_back("-" + record.name);
                break;
            case Kind::value:
                texts.push_back(record.name + "=" +
                                state::visit_state_value(record.value, [](const auto& held) -> std::string {
                                    using Held = std::decay_t<decltype(held)>;
                                    if constexpr (std::is_same_v<Held, std::string>) {
                                        return "'" + held + "'";
                                    } else if constexpr (std::is_same_v<Held, std::nullptr_t>) {
                                        return "null";
                                    } else {
                                        return std::to_string(held);
                                    }
                                }));
                break;
        }
    }
    return texts;
}

std::vector<std::string> current_state() {
    // Polls every provider registered at this moment.
    return describe(state::context::StateLogging::context().get_state());
}

using Texts = std::vector<std::string>;

TEST(StateRegistry, NoProviderGivesNoRecords) {
    // Providers of earlier tests are removed by their destructors, so the registry starts each
    // test empty.
    EXPECT_TRUE(state::context::StateLogging::context().get_state().empty());
}

// Names compare byte by byte, so "B" (0x42) comes before "a" (0x61) and "b"; each provider is
// wrapped in a section named after it, even with no values.
TEST(StateRegistry, ProvidersAreReportedInByteOrderOfTheirNames) {
    Provider lower_b, upper_b, lower_a;
    state::context::register_provider(&lower_b, "b");
    state::context::register_provider(&upper_b, "B");
    state::context::register_provider(&lower_a, "a");
    EXPECT_EQ(current_state(), (Texts{"+B", "-B", "+a", "-a", "+b", "-b"}));
}

TEST(StateRegistry, ReportsTheClientExample) {
    Provider client([](state::StateLogger& logger) {
        logger.log("status", "connected");
        logger.log("priority", 1L);
        // The returned guard closes the section when it goes out of scope at the end of the
        // report, so -BasecallClient comes before -TavikClient.
        const auto engine = logger.create_child_section("BasecallClient");
        logger.log("m_accept_data", true);
    });
    state::context::register_provider(&client, "TavikClient");
    const auto records = state::context::StateLogging::context().get_state();
    EXPECT_EQ(describe(records),
              (Texts{"+TavikClient", "status='connected'", "priority=1", "+BasecallClient", "m_accept_data=1",
                     "-BasecallClient", "-TavikClient"}));
    // A C text is stored as a string, a bool as a bool.
    EXPECT_EQ(records[1].value.type(), typeid(std::string));
    EXPECT_EQ(records[4].value.type(), typeid(bool));
}

TEST(StateRegistry, EachLogOverloadKeepsItsType) {
    std::vector<StateRecord> records;
    // This logger appends straight to the given vector, without going through the registry.
    state::detail::ConcreteStateLogger logger(records);
    logger.log("s", std::string("x"));
    logger.log("b", false);
    logger.log("l", -1L);
    logger.log("u", 1UL);
    logger.log("d", 1.5);
    logger.log("c", "text");
    const std::vector<const std::type_info*> types{&typeid(std::string), &typeid(bool), &typeid(long),
                                                   &typeid(unsigned long), &typeid(double), &typeid(std::string)};
    ASSERT_EQ(records.size(), types.size());
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(records[i].kind, Kind::value);
        EXPECT_EQ(records[i].value.type(), *types[i]) << records[i].name;
    }
    // A null C text is refused rather than stored.
    EXPECT_THROW(logger.log("null", static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(StateRegistry, SecondProviderUnderANameReplacesTheFirst) {
    Provider first([](state::StateLogger& logger) { logger.log("who", "first"); });
    Provider second([](state::StateLogger& logger) { logger.log("who", "second"); });
    Provider later;
    state::context::register_provider(&first, "m");
    state::context::register_provider(&later, "z");
    // Registering under a name already in use drops the earlier provider, which is then never
    // called; the order stays by name.
    state::context::register_provider(&second, "m");
    EXPECT_EQ(current_state(), (Texts{"+m", "who='second'", "-m", "+z", "-z"}));
    EXPECT_EQ(first.calls(), 0);
}

TEST(StateRegistry, ThrowingProvidersGiveTheirRecordAndOthersAreStillPolled) {
    Provider failing([](state::StateLogger& logger) {
        logger.log("before", 1L);
        // The guard is destroyed during unwinding, so -inner comes before the error record; the
        // provider's own section is still closed and later providers are still polled.
        const auto section = logger.create_child_section("inner");
        throw std::runtime_error("broken");
    });
    // An exception that is not a std::exception is reported as 'unknown' under a different record
    // name.
    Provider odd([](state::StateLogger&) { throw 42; });
    Provider fine([](state::StateLogger& logger) { logger.log("ok", true); });
    state::context::register_provider(&failing, "a");
    state::context::register_provider(&odd, "b");
    state::context::register_provider(&fine, "c");
    EXPECT_EQ(current_state(),
              (Texts{"+a", "before=1", "+inner", "-inner", "exception reporting state='broken'", "-a", "+b",
                     "error reporting state='unknown'", "-b", "+c", "ok=1", "-c"}));
}

TEST(StateRegistry, DestroyedProviderIsNeverCalledAgain) {
    auto gone = std::make_unique<Provider>([](state::StateLogger& logger) { logger.log("alive", true); });
    Provider kept;
    state::context::register_provider(gone.get(), "gone");
    state::context::register_provider(&kept, "kept");
    // The destructor removes the provider, so the next poll skips it.
    gone.reset();
    EXPECT_EQ(current_state(), (Texts{"+kept", "-kept"}));
}

TEST(StateRegistry, ProviderWithoutOwnRemovalIsRemovedByTheBase) {
    // Plain never calls remove_provider, so only the base class destructor can remove it.
    struct Plain : state::StateProvider {
        void report_state(state::StateLogger& logger) const override { logger.log("plain", true); }
    };
    auto plain = std::make_unique<Plain>();
    state::context::register_provider(plain.get(), "plain");
    plain.reset();
    EXPECT_TRUE(current_state().empty());
}

TEST(StateRegistry, DestroyingAReplacedProviderKeepsItsSuccessor) {
    // Removal goes by provider pointer: destroying the replaced provider leaves its successor
    // under the same name.
    auto old_provider = std::make_unique<Provider>();
    Provider successor([](state::StateLogger& logger) { logger.log("who", "successor"); });
    state::context::register_provider(old_provider.get(), "TavikClient");
    state::context::register_provider(&successor, "TavikClient");
    old_provider.reset();
    EXPECT_EQ(current_state(), (Texts{"+TavikClient", "who='successor'", "-TavikClient"}));
}

TEST(StateRegistry, ProviderUnderTwoNamesIsRemovedFromBoth) {
    // One provider under two names is reported once per name, and one destruction removes both
    // entries.
    auto twice = std::make_unique<Provider>();
    state::context::register_provider(twice.get(), "one");
    state::context::register_provider(twice.get(), "two");
    EXPECT_EQ(current_state(), (Texts{"+one", "-one", "+two", "-two"}));
    twice.reset();
    EXPECT_TRUE(current_state().empty());
}

TEST(StateRequest, FormatsThePolledRecords) {
    Provider client([](state::StateLogger& logger) { logger.log("status", "connected"); });
    state::context::register_provider(&client, "TavikClient");
    // request_state polls the providers and returns the formatter's text of the records.
    const auto json = nlohmann::ordered_json::parse(state::context::request_state(state::JsonFormatter()));
    EXPECT_EQ(json["TavikClient"]["status"], "connected");
}

TEST(StateRequest, EmptyFormatterFailsAfterPolling) {
    Provider client;
    state::context::register_provider(&client, "TavikClient");
    // The providers are polled before the empty formatter is called, so the client was called once
    // even though the request throws.
    EXPECT_THROW(state::context::request_state({}), std::bad_function_call);
    EXPECT_EQ(client.calls(), 1);
}

TEST(StateRequest, FormatterErrorsReachTheCaller) {
    // Unlike provider errors, which become records, a formatter's exception propagates to the
    // caller.
    EXPECT_THROW(state::context::request_state([](const std::vector<StateRecord>&) -> std::string {
                     throw std::runtime_error("format");
                 }),
                 std::runtime_error);
}

// Destroying one provider while a request is blocked inside another: the removal must not
// wait for the other's report. Provider "a" waits for a release that the destroying thread gives
// only after the removal; the report gives up after a generous watchdog, so a removal that waits
// for it fails the test instead of hanging it. (A condition variable rather than a timed mutex:
// ThreadSanitizer does not see a timed mutex's pthread_mutex_clocklock, and then reports its
// unlock as the unlock of an unlocked mutex.)
TEST(StateRequest, RemovalWaitsOnlyForItsOwnProvider) {
    constexpr auto WATCHDOG = std::chrono::seconds(30);
    std::mutex release_mutex;
    std::condition_variable release_changed;
    bool released = false;
    std::promise<void> a_entered;
    std::atomic<bool> a_gave_up{false};
    Provider a([&](state::StateLogger&) {
        // Tells the test thread that the request is now inside a's report.
        a_entered.set_value();
        std::unique_lock<std::mutex> lock(release_mutex);
        // wait_for returns false only on timeout, so a_gave_up is true only if the release never
        // came within the watchdog.
        a_gave_up = !release_changed.wait_for(lock, WATCHDOG, [&] { return released; });
    });
    auto b = std::make_unique<Provider>();
    state::context::register_provider(&a, "a");
    state::context::register_provider(b.get(), "b");

    // The request runs on its own thread, so the test thread can destroy b while the request is
    // blocked in a.
    auto request = std::async(std::launch::async, [] { return current_state(); });
    ASSERT_EQ(a_entered.get_future().wait_for(WATCHDOG), std::future_status::ready);
    // Had this removal waited for a's report, it could return only after the watchdog expired, and
    // a_gave_up would already be set.
    b.reset();
    EXPECT_FALSE(a_gave_up) << "removing b waited for a's report";
    {
        const std::lock_guard<std::mutex> lock(release_mutex);
        released = true;
    }
    release_changed.notify_all();
    // b was removed before the request reached it.
    EXPECT_EQ(request.get(), (Texts{"+a", "-a"}));
}

// Providers come and go while other threads request the state: no request may call a
// provider whose destruction has begun.
TEST(StateRequest, ConcurrentRequestsNeverCallADestroyedProvider) {
    // Each generation registers and destroys two providers while three threads keep requesting.
    constexpr int GENERATIONS = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> calls_after_destruction{0};

    class Tracked : public state::StateProvider {
    public:
        explicit Tracked(std::atomic<int>& misuse) : m_misuse(misuse) {}
        // The flag is set only after removal returns, so a report that still sees it set began
        // after the provider was removed.
        ~Tracked() override {
            state::context::remove_provider(this);
            m_destroyed = true;
        }
        void report_state(state::StateLogger& logger) const override {
            if (m_destroyed) {
                ++m_misuse;
            }
            logger.log("value", 1L);
        }

    private:
        std::atomic<int>& m_misuse;
        std::atomic<bool> m_destroyed{false};
    };

    std::vector<std::thread> requesters;
    for (int t = 0; t < 3; ++t) {
        requesters.emplace_back([&] {
            while (!stop) {
                state::context::request_state(state::JsonFormatter());
            }
        });
    }
    for (int generation = 0; generation < GENERATIONS; ++generation) {
        Tracked a(calls_after_destruction), b(calls_after_destruction);
        // Names cycle through a0, a1 and a2 while b keeps one name, so registrations both add new
        // names and reuse old ones during requests.
        state::context::register_provider(&a, "a" + std::to_string(generation % 3));
        state::context::register_provider(&b, "b");
    }
    // Requesters stop only after the last generation's providers were destroyed, so every provider
    // was removed while requests may still have been running.
    stop = true;
    for (auto& requester : requesters) {
        requester.join();
    }
    EXPECT_EQ(calls_after_destruction, 0);
    // No provider outlives its generation, so nothing stays registered.
    EXPECT_TRUE(current_state().empty());
}

}  // namespace
