/*
 * Tests ActiveObject, which runs queued jobs on one or more worker threads. The tests cover order
 * per sender, draining in the destructor, dropping jobs sent after join, flush and send_blocking
 * waiting for work, worker thread names, and how job exceptions reach a handler. Gate lets a test
 * hold a worker inside a job, and thread_names reads the live thread names back from /proc. Death
 * tests run in a fresh process and set the default log options first, so the record or report they
 * match is written in the child that dies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/active_object.h"
#include "common/logging/logger_options.h"
#include "common/synchronisation.h"
#include "common/thread_name.h"
#include "tests/support/death_test_style.h"

namespace {

using common::ActiveObject;
using common::synchronisation::Flag;

// Names of every thread of this process, read from /proc.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    // If opendir fails, dir is null, the loop never runs and an empty set is returned.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), &closedir);
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // Each comm file holds one name followed by a newline, which getline drops; a multiset
        // keeps repeats, so workers that share a name are all counted.
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// Holds every worker inside a job until released, so that tests control when jobs run.
class Gate {
public:
    // Blocks the calling worker on the flag until open signals it.
    void hold() { m_open.wait(); }
    void open() { m_open.signal(); }

private:
    Flag m_open;
};

TEST(ActiveObject, OneWorkerKeepsEachSendersOrder) {
    // 4 senders of 500 jobs each give 2000 jobs in all. With the single default worker, each
    // sender's j values must come back as 0..499 in the order they were sent.
    constexpr int senders = 4;
    constexpr int jobs_each = 500;
    std::mutex mutex;
    std::map<int, std::vector<int>> seen;
    {
        ActiveObject object("ordered");
        std::vector<std::thread> threads;
        for (int s = 0; s < senders; ++s) {
            threads.emplace_back([&, s] {
                for (int j = 0; j < jobs_each; ++j) {
                    object.send([&, s, j] {
                        std::lock_guard<std::mutex> lock(mutex);
                        seen[s].push_back(j);
                    });
                }
            });
        }
        // All sends finish before the inner scope ends, so the destructor is what drains the queue
        // before the checks below.
        for (auto& t : threads) {
            t.join();
        }
    }
    for (int s = 0; s < senders; ++s) {
        ASSERT_EQ(static_cast<std::size_t>(jobs_each), seen[s].size());
        for (int j = 0; j < jobs_each; ++j) {
            ASSERT_EQ(j, seen[s][j]);
        }
    }
}

TEST(ActiveObject, DestructorRunsEveryQueuedJob) {
    std::atomic<int> ran{0};
    Gate gate;
    {
        ActiveObject object("drain", 2U);
        // The first job holds one of the two workers, so the other 100 jobs pile up or run on the
        // second worker until the gate opens.
        object.send([&] { gate.hold(); });
        for (int i = 0; i < 100; ++i) {
            object.send([&] { ran.fetch_add(1); });
        }
        // The gate opens before the destructor, or the held worker would never finish and the
        // destructor could not complete.
        gate.open();
    }
    EXPECT_EQ(100, ran.load());
}

TEST(ActiveObject, JobsSentAfterStoppingAreDestroyedUnrun) {
    auto token = std::make_shared<int>(0);
    std::atomic<bool> ran_late{false};
    {
        ActiveObject object("late");
        object.send_blocking([] {});
        // After join the object is stopping, so the job below is queued but never run.
        object.join();
        object.send([&ran_late, token] { ran_late = true; });
    }
    EXPECT_FALSE(ran_late.load());
    // use_count of 1 shows the unrun job, and the copy of token it captured, was destroyed.
    EXPECT_EQ(1, token.use_count());  // the queued job's captures were released
}

TEST(ActiveObject, FlushWaitsForEveryJobSentBeforeIt) {
    // Runs once with 1 worker and once with 4, so flush is checked both with and without several
    // workers.
    for (unsigned int workers : {1U, 4U}) {
        ActiveObject object("flusher", workers);
        std::atomic<int> finished{0};
        for (int i = 0; i < 64; ++i) {
            object.send([&] {
                std::this_thread::yield();
                finished.fetch_add(1);
            });
        }
        object.flush();
        EXPECT_EQ(64, finished.load()) << workers << " workers";
        // A second flush with an empty queue must still return.
        object.flush();  // nothing queued: returns once the workers pass the barrier
    }
}

// 4 threads each send and flush 20 times on 3 workers, so flushes overlap. The test passes only by
// finishing.
TEST(ActiveObject, ConcurrentFlushesDoNotDeadlock) {
    ActiveObject object("multi", 3U);
    std::vector<std::thread> flushers;
    for (int i = 0; i < 4; ++i) {
        flushers.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                object.send([] {});
                object.flush();
            }
        });
    }
    for (auto& t : flushers) {
        t.join();
    }
}

TEST(ActiveObject, SendBlockingReturnsAfterTheJob) {
    ActiveObject object("blocking");
    int value = 0;  // no atomic: send_blocking must order the job's write before its return
    object.send_blocking([&value] { value = 42; });
    EXPECT_EQ(42, value);
}

TEST(ActiveObject, WorkersCarryTheFirst15CharactersOfTheName) {
    // Linux keeps at most 15 characters of a thread name, so "a_rather_long_worker_name" shows up
    // as "a_rather_long_w" on both workers.
    ActiveObject object("a_rather_long_worker_name", 2U);
    object.send_blocking([] {});
    object.flush();  // both workers have named themselves before taking a barrier job
    const auto names = thread_names();
    EXPECT_EQ(2U, names.count("a_rather_long_w"));
    // Uses the (name, handler) constructor, which gives one worker. The default-constructed object
    // below expects the name "active_object".
    ActiveObject notifier("conn_state_ntfy", [](const std::exception&) {});
    notifier.flush();
    EXPECT_EQ(1U, thread_names().count("conn_state_ntfy"));
    ActiveObject unnamed;
    unnamed.flush();
    EXPECT_EQ(1U, thread_names().count("active_object"));
}

TEST(ThreadName, ShortNamesAreUsedWhole) {
    std::thread t([] {
        // set_thread_name returns 0 on success, both for a short name and for one that is cut
        // down.
        EXPECT_EQ(0, vorn::util::set_thread_name("short"));
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ("short", name);
        EXPECT_EQ(0, vorn::util::set_thread_name("exactly_15_char_and_more"));
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ("exactly_15_char", name);
    });
    t.join();
}

// Records each exception's what() under the mutex, then signals called so the test thread can wait
// for the handler before it checks.
struct HandlerLog {
    std::mutex mutex;
    std::vector<std::string> messages;
    Flag called;

    ActiveObject::ExceptionHandler handler() {
        return [this](const std::exception& e) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                messages.push_back(e.what());
            }
            called.signal();
        };
    }
};

TEST(ActiveObject, ThrowingJobGoesToTheHandlerAndEndsThatWorker) {
    HandlerLog log;
    std::atomic<bool> later_ran{false};
    {
        ActiveObject object("thrower", log.handler());
        object.send([] { throw std::runtime_error("job failed"); });
        log.called.wait();
        // The throw ended the only worker, so this job stays queued and the destructor does not
        // run it.
        object.send([&] { later_ran = true; });  // no worker left to take it
    }
    EXPECT_THAT(log.messages, ::testing::ElementsAre("job failed"));
    EXPECT_FALSE(later_ran.load());
}

TEST(ActiveObject, NonStandardExceptionsBecomeARuntimeErrorNamingTheObject) {
    HandlerLog log;
    {
        ActiveObject object("odd_thrower", 1U, log.handler());
        // Throws an int, which is not a std::exception, so the handler gets a runtime_error whose
        // text names the object.
        object.send([] { throw 7; });
        log.called.wait();
    }
    EXPECT_THAT(log.messages, ::testing::ElementsAre("Unhandled error thrown in thread: odd_thrower"));
}

TEST(ActiveObject, SendBlockingReturnsWhenItsJobThrows) {
    HandlerLog log;
    ActiveObject object("blocking_thrower", log.handler());
    // The job throws, yet send_blocking must still return rather than wait for ever.
    object.send_blocking([] { throw std::logic_error("inside"); });
    log.called.wait();
    EXPECT_THAT(log.messages, ::testing::ElementsAre("inside"));
}

TEST(ActiveObject, EmptyJobIsAJobFailure) {
    HandlerLog log;
    ActiveObject object("empty_job", log.handler());
    // Calling an empty std::function throws std::bad_function_call; its what() text is what the
    // handler is expected to record.
    object.send(ActiveObject::Job{});
    log.called.wait();
    EXPECT_THAT(log.messages, ::testing::ElementsAre("bad_function_call"));
}

class ActiveObjectDeath : public ::testing::Test {
protected:
    // Runs before each death test so it uses a fresh process.
    void SetUp() override { tavik::test::use_fresh_process_death_tests(); }
};

TEST_F(ActiveObjectDeath, DefaultHandlerLogsTheErrorAndEndsTheProcess) {
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                ActiveObject object("doomed");
                object.send([] { throw std::runtime_error("fatal job error"); });
                object.flush();
            },
            "\\[qel/error\\] \\{anonymous\\}::<lambda: fatal job error");
}

TEST_F(ActiveObjectDeath, DefaultHandlerNamesTheObjectForOtherExceptions) {
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                ActiveObject object("doomed_too");
                object.send([] { throw 3; });
                object.flush();
            },
            "Unhandled error thrown in thread: doomed_too");
}

TEST_F(ActiveObjectDeath, PropagatingWorkerEndsTheProcessWithoutARecord) {
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                ActiveObject object("propagate", ActiveObject::propagate);
                object.send([] { throw std::runtime_error("no record of this"); });
                object.flush();
            },
            ::testing::AllOf(::testing::HasSubstr("no record of this"), ::testing::Not(::testing::HasSubstr("qel/error"))));
}

TEST_F(ActiveObjectDeath, ThreadCountOutOfRangeIsAContractViolation) {
    // 0 is below the range and 51 is expected to be above MAX_NUM_THREADS; each must fail the
    // contract in the constructor.
    for (unsigned int count : {0U, 51U}) {
        EXPECT_DEATH(
                {
                    common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                    ActiveObject object("bad_count", count);
                },
                "Contract violation\\. num_threads must be in range 1\\.\\.MAX_NUM_THREADS\n"
                "common/active_object:[1-9][0-9]* \"num_threads > 0 && num_threads <= MAX_NUM_THREADS\"");
    }
}

TEST_F(ActiveObjectDeath, FlushWhileStoppingIsAContractViolation) {
    EXPECT_DEATH(
            {
                common::logging::LoggerOptionsUtils::SetDefaultLogOptions();
                ActiveObject object("stopping");
                object.join();
                object.flush();
            },
            "Contract violation\\. Cannot flush an inactive active object\\.\n"
            "common/active_object:[1-9][0-9]* \"!m_done.load\\(std::memory_order_relaxed\\)\"");
}

TEST(ActiveObject, AllowedThreadCountLimitsWork) {
    // The largest allowed count must start, and 100 jobs must all run before flush returns.
    ActiveObject largest("largest", ActiveObject::MAX_NUM_THREADS);
    std::atomic<int> ran{0};
    for (int i = 0; i < 100; ++i) {
        largest.send([&] { ran.fetch_add(1); });
    }
    largest.flush();
    EXPECT_EQ(100, ran.load());
}

}  // namespace
