/*
 * Keeps one periodic timer's identifier and period under a mutex; Start and Kill both stop the old
 * timer through KillLocked, which expects that mutex to be held.
 */
#include "CDisplayTimer.h"

bool CDisplayTimer::Start(platform::TimerPeriod period, platform::PeriodicTimer::Callback tick,
                          void* user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Not Kill(), which would lock the non-recursive mutex a second time.
    KillLocked();
    if (!period.IsValid()) return false;
    const uint32_t id = platform::TimeSetEvent(period, tick, user);
    if (id == 0) return false;
    m_nId = id;
    m_period = period;
    return true;
}

void CDisplayTimer::Kill() {
    std::lock_guard<std::mutex> lock(m_mutex);
    KillLocked();
}

void CDisplayTimer::KillLocked() {
    if (m_nId == 0) return;
    // Under the lock on purpose: a Start on another thread waits until this tick has returned.
    platform::TimeKillEvent(m_nId);
    // Zero marks that no timer runs and makes a repeated kill return early.
    m_nId = 0;
    m_period = platform::TimerPeriod{0, 1};
}

uint32_t CDisplayTimer::Id() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nId;
}

platform::TimerPeriod CDisplayTimer::Period() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_period;
}
