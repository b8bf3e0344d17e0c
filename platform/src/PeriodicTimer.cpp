#include "platform/PeriodicTimer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {

struct PeriodicTimer::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    TimerPeriod period;
    uint32_t timerId = 0;
    Callback callback = nullptr;
    void* user = nullptr;
};

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(uint32_t periodMs, Callback callback, void* user, uint32_t timerId) {
    return Start(TimerPeriod::Milliseconds(periodMs), callback, user, timerId);
}

bool PeriodicTimer::Start(TimerPeriod period, Callback callback, void* user, uint32_t timerId) {
    if (!period.IsValid() || callback == nullptr || m_thread.joinable()) return false;
    m_state = std::make_shared<State>();
    m_state->period = period;
    m_state->callback = callback;
    m_state->user = user;
    m_state->timerId = timerId;
    // Run takes this mutex first, so a callback that calls Stop sees m_thread assigned.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_thread = std::thread(&PeriodicTimer::Run, m_state);
    return true;
}

void PeriodicTimer::Stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->cv.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // the thread keeps its own reference to the state
    } else {
        m_thread.join();
    }
    m_state.reset();
}

void PeriodicTimer::Run(std::shared_ptr<State> state) {
    using clock = std::chrono::steady_clock;
    using wide = unsigned __int128;  // k * nanoseconds does not fit 64 bits after a few days
    const TimerPeriod period = state->period;
    const auto start = clock::now();
    // Deadline k is computed from the start each time, so rounding never accumulates.
    const auto deadline = [&](uint64_t k) {
        const wide ns = static_cast<wide>(k) * period.nNanoseconds / period.nDivisor;
        return start + std::chrono::nanoseconds(static_cast<int64_t>(ns));
    };
    uint64_t k = 1;
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stop) {
        if (state->cv.wait_until(lock, deadline(k), [&] { return state->stop; })) break;
        lock.unlock();
        state->callback(state->timerId, state->user);
        lock.lock();
        ++k;
        const auto now = clock::now();
        if (deadline(k) <= now) {
            // Late: skip the missed deadlines instead of firing them back to back.
            const uint64_t elapsedNs = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count());
            k = static_cast<uint64_t>(static_cast<wide>(elapsedNs) * period.nDivisor /
                                      period.nNanoseconds) +
                1;
        }
    }
}

namespace {

std::mutex g_timersMutex;
std::map<uint32_t, std::unique_ptr<PeriodicTimer>> g_timers;
uint32_t g_nextTimerId = 1;

}  // namespace

uint32_t TimeSetEvent(uint32_t periodMs, PeriodicTimer::Callback callback, void* user) {
    return TimeSetEvent(TimerPeriod::Milliseconds(periodMs), callback, user);
}

uint32_t TimeSetEvent(TimerPeriod period, PeriodicTimer::Callback callback, void* user) {
    std::lock_guard<std::mutex> lock(g_timersMutex);
    uint32_t id = g_nextTimerId++;
    if (id == 0) id = g_nextTimerId++;
    auto timer = std::make_unique<PeriodicTimer>();
    if (!timer->Start(period, callback, user, id)) return 0;
    g_timers.emplace(id, std::move(timer));
    return id;
}

bool TimeKillEvent(uint32_t timerId) {
    std::unique_ptr<PeriodicTimer> timer;
    {
        std::lock_guard<std::mutex> lock(g_timersMutex);
        auto it = g_timers.find(timerId);
        if (it == g_timers.end()) return false;
        timer = std::move(it->second);
        g_timers.erase(it);
    }
    timer->Stop();  // outside the table lock: the callback may set or kill other timers
    return true;
}

}  // namespace platform
