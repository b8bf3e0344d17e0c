// The player's display tick: the pacer decides whether the oldest decoded picture is drawn now.
#include "CLivePlayer.h"
#include "platform/Clock.h"

void CLivePlayer::OnDisplayTick(uint32_t timerId, void* user) {
    static_cast<CLivePlayer*>(user)->DisplayTick(timerId);
}

void CLivePlayer::DisplayTick(uint32_t timerId) {
    // Watch for a second timer: identifiers only grow, so a tick from one older than a timer
    // that already ticked means the older one was still running.
    m_nTicks.fetch_add(1, std::memory_order_relaxed);
    if (m_nTicksRunning.fetch_add(1) != 0) m_nOverlappingTicks.fetch_add(1);
    uint32_t newest = m_nNewestTickTimer.load();
    while (timerId > newest && !m_nNewestTickTimer.compare_exchange_weak(newest, timerId)) {
    }
    if (timerId < newest) m_nStaleTimerTicks.fetch_add(1);

    const uint32_t queued = m_displayQueue.FilledCount();
    if (m_bDecode.load() == 0) {
        // Frames still leave at the stream's pace, undecoded and undrawn.
        m_pacer.OnSkipped(m_pictures.Clear());
        if (m_pacer.OnTick(queued, 0) != CPicturePacer::TickStep::Nothing) {
            m_tickHolder.Clear();
            m_displayQueue.Pop(m_tickHolder);
        }
    } else if (m_pacer.OnTick(queued, m_pictures.Waiting()) == CPicturePacer::TickStep::Show) {
        ShowOldestPicture();
    }
    m_nTicksRunning.fetch_sub(1);
}

void CLivePlayer::ShowOldestPicture() {
    QueuedPicture queued;
    if (!m_pictures.AcquireOldest(queued)) return;
    if (m_renderer) m_renderer->Draw(queued.Picture(), m_bFullScreen.load() != 0);
    m_pictures.Release();
    CountShown(queued.nArrivalMs);
    m_decodeWake.Set();  // a slot is free: the decoder may work ahead again
}

void CLivePlayer::CountShown(uint32_t arrivalMs) {
    const uint32_t now = platform::GetTickCount();
    m_pacer.OnShown(arrivalMs, now);
    if (m_shownHook != nullptr) m_shownHook(m_shownHookUser, now - arrivalMs);
}
