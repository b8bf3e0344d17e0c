#pragma once

#include <cstdint>
#include <memory>
#include <thread>

namespace platform {

// A timer period that need not be a whole number of milliseconds: nNanoseconds / nDivisor ns
// (a 29.97 frames/s display is 1001000000000 / 30000). Both must be non-zero.
struct TimerPeriod {
    uint64_t nNanoseconds = 0;
    uint32_t nDivisor = 1;

    static constexpr TimerPeriod Milliseconds(uint32_t ms) {
        return TimerPeriod{static_cast<uint64_t>(ms) * 1000000u, 1};
    }
    bool IsValid() const { return nNanoseconds != 0 && nDivisor != 0; }
};

// A thread that calls back at absolute deadlines start + k * period, so ticks do not drift, even
// over days and with periods that are fractions of a nanosecond off a whole number.
// A tick that is already late when the previous callback returns is skipped, not burst.
class PeriodicTimer {
public:
    using Callback = void (*)(uint32_t timerId, void* user);  // runs on the timer's own thread

    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // False when already started, the period is 0 or the callback is null.
    bool Start(uint32_t periodMs, Callback callback, void* user, uint32_t timerId = 0);
    // The same with an exact period; false also when the period is not valid.
    bool Start(TimerPeriod period, Callback callback, void* user, uint32_t timerId = 0);
    // Stops the timer; waits for a running callback to return unless called from that callback,
    // in which case the thread ends on its own once the callback returns.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    struct State;
    static void Run(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// The multimedia timer's two calls over PeriodicTimer: TimeSetEvent answers an identifier
// greater than 0 (0 on failure); TimeKillEvent stops that timer and waits for its callback.
uint32_t TimeSetEvent(uint32_t periodMs, PeriodicTimer::Callback callback, void* user);
uint32_t TimeSetEvent(TimerPeriod period, PeriodicTimer::Callback callback, void* user);
bool TimeKillEvent(uint32_t timerId);

}  // namespace platform
