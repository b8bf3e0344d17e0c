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
    const FrameRoute route =
        m_router.Route(RoutedFrameFrom(frame), m_nFrameRate.load(), m_bInputFull.load());
    if (route.bRebuild) RebuildDisplay(route.nRate);
    if (!route.bPush || frame.pPayload == nullptr) return;
    m_push.pData = frame.pPayload;
    m_push.nLength = frame.nPayloadLength;
    m_push.bKeyFrame = route.bKeyFrame;
    m_displayQueue.Push(m_push);  // a frame that finds no slot is dropped
}

void CLivePlayer::RebuildDisplay(int32_t nRate) {
    // Timer before queue: the tick must not pop from memory that is going away.
    KillDisplayTimer();
    m_displayQueue.Destroy();
    m_nFrameRate.store(nRate);
    // While stopping, nothing new is started: Player_Close is about to tear it down.
    if (nRate == 0 || m_bStop.load()) return;
    if (m_displayQueue.Create(DisplaySlotCount(nRate), kDisplaySlotBytes)) StartDisplayTimer(nRate);
}
