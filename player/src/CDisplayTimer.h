#pragma once

#include <cstdint>
#include <mutex>

#include "platform/PeriodicTimer.h"

// The one display timer of a player. Starting and killing go through one lock, and a start
// first kills the running timer (waiting for its tick to return), so however the caller's
// thread (open, close) and the parse thread (a rate change) interleave, two timers of one player
// never run at once. The tick itself must not call Start or Kill.
class CDisplayTimer {
public:
    CDisplayTimer() = default;
    ~CDisplayTimer() { Kill(); }
    CDisplayTimer(const CDisplayTimer&) = delete;
    CDisplayTimer& operator=(const CDisplayTimer&) = delete;

    // Any thread but the tick's. Replaces the running timer by one ticking at period; false
    // (and none running) when the period is not valid or no timer could be made.
    bool Start(platform::TimerPeriod period, platform::PeriodicTimer::Callback tick, void* user);
    // Any thread but the tick's. Stops the timer and waits for a running tick; harmless twice.
    void Kill();

    // The running timer's multimedia-timer identifier; 0 when none runs.
    uint32_t Id() const;
    // The period of the running timer.
    platform::TimerPeriod Period() const;

private:
    void KillLocked();

    mutable std::mutex m_mutex;
    uint32_t m_nId = 0;
    platform::TimerPeriod m_period{0, 1};
};
