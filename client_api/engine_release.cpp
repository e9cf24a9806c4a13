#include "client_api/engine_release.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/process/per_process.h"
#include "common/thread_name.h"

namespace tavik {

namespace {

using Engine = basecall_service::BasecallClient;

const char* const RELEASE_THREAD_NAME = "engine_release";
const char* const REAPER_THREAD_NAME = "engine_reaper";

// The client whose destruction the calling thread is running, while it drops that client's engine.
thread_local const HandlerCalls* t_ending_client = nullptr;

/// Ends engines each on a thread of its own, and joins each such thread once its engine has ended.
/// Its reaper thread runs only while engines are shared or ending: a process whose own threads
/// have all ended (a child forked from a thread that then returns) is not kept alive by it.
class EngineReleases {
public:
    /// Counts in an engine being shared, starting the reaper unless it runs: an engine counted in
    /// always has one, also when no thread can be made as it ends. Throws std::system_error when
    /// the reaper cannot start (nothing counted then).
    void count_in() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reaper_runs) {
            if (m_reaper.joinable()) {
                m_reaper.join();  // it returned, or is returning, holding nothing
            }
            m_reaper = std::thread([this] { reap_until_idle(); });
            m_reaper_runs = true;
        }
        ++m_engines;
    }

    /// Counts out an engine counted in, once it has ended or gone to end().
    void count_out() {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_engines;
        m_wake.notify_one();
    }

    /// At exit: joins the reaper if it has returned, so that no ended thread is left unjoined,
    /// and lets it go if it still runs (exit waits for no engine still ending) or is the thread
    /// that exits (a process whose last thread returns exits on it, and the reaper may be that
    /// thread): what it uses is never destroyed. The lock is waited for: it is only ever held
    /// briefly and never across a call out, and a reaper that holds it may be returning.
    void let_go_of_reaper_at_exit() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reaper.joinable()) {
            return;
        }
        if (m_reaper_runs || m_reaper.get_id() == std::this_thread::get_id()) {
            m_reaper.detach();
        } else {
            m_reaper.join();
        }
    }

    void end(std::shared_ptr<Engine> engine) {
        // Shared with the thread, so that the engine is still here should the thread not start.
        auto held = std::make_shared<std::shared_ptr<Engine>>(std::move(engine));
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t id = m_next_id++;
        try {
            // Under the lock: the thread's reaping, which takes it, finds the thread in the map.
            m_ending.emplace(id, std::thread([this, id, held] {
                vorn::util::set_thread_name(RELEASE_THREAD_NAME);
                held->reset();
                post([this, id] { reap(id); });
            }));
        } catch (const std::system_error&) {
            // No thread to be had: the reaper ends it, after what it has queued already.
            m_jobs.push_back([held] { held->reset(); });
            m_wake.notify_one();
        }
    }

private:
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
    }

    /// The reaper: runs the jobs posted, in order, until no engine is counted in, ending or queued.
    void reap_until_idle() {
        vorn::util::set_thread_name(REAPER_THREAD_NAME);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty() || idle(); });
            if (m_jobs.empty()) {
                m_reaper_runs = false;
                return;
            }
            const std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    /// Whether the reaper has nothing left to do. Called with m_mutex held.
    bool idle() const { return m_jobs.empty() && m_engines == 0 && m_ending.empty(); }

    /// Joins the thread that has just ended its engine (it returns right after posting this).
    void reap(std::uint64_t id) {
        std::thread done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_ending.find(id);
            done = std::move(found->second);
            m_ending.erase(found);
        }
        done.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_next_id = 0;                    // guarded by m_mutex
    std::map<std::uint64_t, std::thread> m_ending;  // guarded by m_mutex
    std::size_t m_engines = 0;                      // guarded by m_mutex
    std::deque<std::function<void()>> m_jobs;       // guarded by m_mutex
    bool m_reaper_runs = false;                     // guarded by m_mutex
    std::thread m_reaper;                           // guarded by m_mutex
};

// Per process: a forked child's engines end on threads of its own, reaped by a reaper of its own
// (the parent's did not follow it there).
common::PerProcess<EngineReleases> g_releases;

EngineReleases& releases() { return g_releases.get(); }

// Registered as the library loads; a forked child inherits it and finds its own releases.
const int g_reaper_let_go_at_exit = std::atexit([] {
    if (EngineReleases* const made = g_releases.find()) {
        made->let_go_of_reaper_at_exit();
    }
});

/// Owns an engine for its shared copies; ending the last copy ends the owner.
class EngineOwner {
public:
    EngineOwner(std::unique_ptr<Engine> engine, std::shared_ptr<const HandlerCalls> calls)
        : m_engine(std::move(engine)), m_calls(std::move(calls)), m_releases(releases()) {
        m_releases.count_in();
    }
    EngineOwner(const EngineOwner&) = delete;
    EngineOwner& operator=(const EngineOwner&) = delete;
    ~EngineOwner() {
        if (m_engine && ends_elsewhere()) {
            m_releases.end(std::shared_ptr<Engine>(std::move(m_engine)));
        }
        m_engine.reset();
        m_releases.count_out();
    }

    Engine* get() const { return m_engine.get(); }

private:
    /// Whether a handler call on this thread may be what the engine's notifier waits for.
    bool ends_elsewhere() const {
        if (m_calls->runs_on_this_thread()) {
            return true;
        }
        return HandlerCalls::any_runs_on_this_thread() && t_ending_client != m_calls.get();
    }

    std::unique_ptr<Engine> m_engine;
    std::shared_ptr<const HandlerCalls> m_calls;
    // Where it counted in: this process's, the one it ends in.
    EngineReleases& m_releases;
};

}  // namespace

std::shared_ptr<Engine> share_engine(std::unique_ptr<Engine> engine, std::shared_ptr<const HandlerCalls> calls) {
    // The reaper starts here, where an error may surface, rather than at a release: that may come
    // when no thread can be made, in a destructor.
    auto owner = std::make_shared<EngineOwner>(std::move(engine), std::move(calls));
    Engine* const shared = owner->get();
    // Every copy shares the owner's count: the owner ends with the last of them.
    return std::shared_ptr<Engine>(std::move(owner), shared);
}

void end_with_client(std::shared_ptr<Engine> engine, const HandlerCalls& calls) {
    const HandlerCalls* const outer = std::exchange(t_ending_client, &calls);
    engine.reset();
    t_ending_client = outer;
}

}  // namespace tavik
