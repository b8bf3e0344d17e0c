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
            m_source.Feed(block, size, m_bInputFull.load(), m_queueSink, &m_bStop);
        }
        m_input.ReleaseFront();
    }
}

bool CLivePlayer::QueueSink::OnFrame(const RoutedVideoFrame& frame) {
    DisplayPushDesc& push = m_player.m_push;
    push.pData = frame.pData;
    push.nLength = frame.nLength;
    push.bKeyFrame = frame.bKeyFrame ? 1 : 0;
    return m_player.m_displayQueue.Push(push) == 1;  // a frame that finds no slot is dropped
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
