/*
 * Moves a view between its states on three kinds of input: the user's Start and Stop, reports
 * about the attempt or the stream, and Tick. Reports are ignored in states they do not fit. Losses
 * and failures worth a retry meet in ScheduleRetry, which sets a due time; Tick compares it with
 * the clock and hands the caller the next attempt.
 */
#include "app/viewer/ViewStateMachine.h"

ViewStateMachine::ViewStateMachine(Clock clock, std::function<double()> random)
    : m_clock(std::move(clock)), m_backoff(std::move(random)) {}

bool ViewStateMachine::Start() {
    if (m_state == State::Connecting || m_state == State::Live || m_state == State::Stalled) {
        return false;
    }
    m_state = State::Connecting;
    return true;
}

void ViewStateMachine::Stop() {
    m_state = State::Idle;
    m_backoff.Reset();
}

void ViewStateMachine::OnConnected() {
    if (m_state != State::Connecting) return;
    m_state = State::Live;
    m_nLiveSinceMs = m_clock();
    // Counts the connect as data, so a new view has the whole stall period in which to get its
    // first bytes.
    m_nLastDataMs = m_nLiveSinceMs;
}

void ViewStateMachine::OnFailed(bool retry) {
    if (m_state != State::Connecting) return;
    if (!retry) {
        m_state = State::Refused;
        m_backoff.Reset();
        return;
    }
    ScheduleRetry();
}

void ViewStateMachine::OnLost() {
    // A repeated report while Lost is dropped, or it would replace the due time already set.
    if (m_state != State::Live && m_state != State::Stalled && m_state != State::Connecting) {
        return;
    }
    ScheduleRetry();
}

void ViewStateMachine::RetryNow() {
    if (m_state == State::Lost) m_nRetryAtMs = m_clock();
}

void ViewStateMachine::OnData(int64_t atMs) {
    if (m_state != State::Live && m_state != State::Stalled) return;
    if (atMs > m_nLastDataMs) m_nLastDataMs = atMs;
}

bool ViewStateMachine::Tick() {
    const int64_t now = m_clock();
    switch (m_state) {
        case State::Live:
        case State::Stalled:
            // Long life alone is not enough: live since 0 with the last data at 9000, a tick at
            // 10000 resets the back-off, but with the last data at 8000 it marks the view stalled
            // instead.
            if (now - m_nLiveSinceMs >= kStableMs && now - m_nLastDataMs < kStallMarkMs) {
                m_backoff.Reset();
            }
            m_state = now - m_nLastDataMs >= kStallMarkMs ? State::Stalled : State::Live;
            return false;
        case State::Lost:
            if (now >= m_nRetryAtMs) {
                m_state = State::Connecting;
                return true;
            }
            return false;
        default:
            return false;
    }
}

int ViewStateMachine::QuietSeconds() const {
    if (m_state != State::Stalled) return 0;
    return static_cast<int>((m_clock() - m_nLastDataMs) / 1000);
}

int ViewStateMachine::SecondsLeft() const {
    if (m_state != State::Lost) return 0;
    const int64_t left = m_nRetryAtMs - m_clock();
    // Rounds up: 1001 ms left gives 2, 1 ms gives 1. A retry that is due but not yet ticked gives
    // 0.
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void ViewStateMachine::ScheduleRetry() {
    m_state = State::Lost;
    m_nRetryAtMs = m_clock() + m_backoff.NextDelayMs();
}
