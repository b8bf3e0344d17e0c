#pragma once

#include <cstdint>
#include <functional>

#include "app/viewer/ReconnectBackoff.h"

// What one view is doing, apart from the device work itself: the state shown over its picture,
// when a quiet stream counts as stalled, and when the next reconnect attempt is due. It does no
// work and starts no timer; the view asks it on each of its ticks. The clock (milliseconds) is
// injected so the back-off can be followed without waiting real seconds. GUI thread only.
class ViewStateMachine {
public:
    enum class State { Idle, Connecting, Live, Stalled, Lost, Refused };
    using Clock = std::function<int64_t()>;

    // A live view that has received nothing for this long is marked stalled (the library itself
    // reports the loss later, at its stall limit).
    static constexpr int64_t kStallMarkMs = 2000;
    // A view live this long has proven the device back: the back-off starts again from 1 s.
    static constexpr int64_t kStableMs = 10000;

    ViewStateMachine(Clock clock, std::function<double()> random = {});

    State Current() const { return m_state; }

    // The user's start: an attempt begins now (true) unless one is already running.
    bool Start();
    // The user's stop, or the device's removal: back to Idle; no attempt is due any more.
    void Stop();
    // The attempt's outcome.
    void OnConnected();
    // retry false: the device refused in a way a retry cannot mend (wrong password, no such
    // user, locked); the view stays refused until the user starts it again.
    void OnFailed(bool retry);
    // Another view of the device logged in: a Lost view's next attempt is due now.
    void RetryNow();
    // The library reported the session lost (closed, failed, or silent past its stall limit).
    void OnLost();
    // Stream bytes arrived (any time during the live period; nowMs from the same clock).
    void OnData(int64_t atMs);
    void OnDataNow() { OnData(m_clock()); }

    // The view's tick: marks a quiet stream stalled, and answers true when a reconnect attempt
    // is due now (the state is then Connecting).
    bool Tick();

    // Whole seconds since the last stream bytes while Stalled; 0 otherwise.
    int QuietSeconds() const;
    // Seconds (rounded up) until the next attempt while Lost; 0 otherwise.
    int SecondsLeft() const;
    // The back-off's next step without jitter (tests).
    int64_t NextBaseDelayMs() const { return m_backoff.BaseDelayMs(); }

private:
    void ScheduleRetry();

    Clock m_clock;
    ReconnectBackoff m_backoff;
    State m_state = State::Idle;
    int64_t m_nRetryAtMs = 0;
    int64_t m_nLiveSinceMs = 0;
    int64_t m_nLastDataMs = 0;
};
