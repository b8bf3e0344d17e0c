// The player's parse thread: blocks from the input queue through the demuxer, frames through
// the routing rules into the display queue.
#include "platform/Clock.h"
#include "player/DisplayTiming.h"
#include "player/LivePlayer.h"

void CLivePlayer::ParseThreadMain(CLivePlayer* self) {
    self->ParseLoop();
    self->m_parseEnded.Set();
}

void CLivePlayer::ParseLoop() {
    while (!m_bStop.load()) {
        if (!m_input.HasBlock()) {
            platform::Sleep(kIdleSleepMs);
            continue;
        }
        const uint8_t* block = m_input.FrontBlock();
        const size_t size = m_input.FrontSize();
        if (block != nullptr && size != 0) {
            m_demuxer.Feed(block, size);
            // Every record of this block is taken before the next Feed.
            while (!m_bStop.load()) {
                const FRAME_INFO* frame = m_demuxer.NextFrame();
                if (frame == nullptr) break;
                HandleFrame(*frame);
            }
        }
        m_input.ReleaseFront();
    }
}

void CLivePlayer::HandleFrame(const FRAME_INFO& frame) {
    const bool video = frame.nType == kFrameTypeVideo && frame.nFrameLength != 0;
    if (video) m_nFramesIn.fetch_add(1, std::memory_order_relaxed);
    const FrameRoute route =
        m_router.Route(RoutedFrameFrom(frame), m_nFrameRate.load(), m_bInputFull.load());
    if (route.bRebuild) {
        RebuildDisplay(route.nRate, frame.nRateNum, frame.nRateDen);
    } else if (route.bPush && route.bKeyFrame != 0 &&
               (frame.nRateNum != m_nRateNum.load() || frame.nRateDen != m_nRateDen.load())) {
        // The same whole rate, another exact one (30 against 30000 / 1001): only the timer's
        // period changes, the queued frames stay.
        m_nRateNum.store(frame.nRateNum);
        m_nRateDen.store(frame.nRateDen);
        if (m_timer.Id() != 0 && !m_bStop.load()) StartDisplayTimer();
    }
    if (!route.bPush || frame.pPayload == nullptr) {
        if (video) m_nFramesDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_push.pData = frame.pPayload;
    m_push.nLength = frame.nPayloadLength;
    m_push.bKeyFrame = route.bKeyFrame;
    m_push.nCodec = m_router.Codec();
    m_push.nArrivalMs = platform::GetTickCount();
    if (m_displayQueue.Push(m_push) == 1) {
        m_decodeWake.Set();
    } else {
        m_nFramesDropped.fetch_add(1, std::memory_order_relaxed);  // no slot: dropped
    }
}

void CLivePlayer::RebuildDisplay(int32_t nRate, uint32_t nRateNum, uint32_t nRateDen) {
    // Timer before queue: the tick must not draw from a display that is going away. The decode
    // thread's Pop and the queue's destruction take the queue's lock.
    m_timer.Kill();
    m_displayQueue.Destroy();
    m_pacer.OnSkipped(m_pictures.Clear());
    m_nFrameRate.store(nRate);
    m_nRateNum.store(nRateNum);
    m_nRateDen.store(nRateDen);
    // While stopping, nothing new is started: Player_Close is about to tear it down.
    if (nRate == 0 || m_bStop.load()) return;
    m_pacer.Start(nRate, m_latency);
    if (m_displayQueue.Create(DisplaySlotCount(nRate), kDisplaySlotBytes)) StartDisplayTimer();
}
