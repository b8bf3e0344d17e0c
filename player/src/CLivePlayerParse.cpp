// The player's parse thread: blocks from the input queue through the demuxer, frames through
// the routing rules into the display queue.
#include "CLivePlayer.h"
#include "DisplayTiming.h"
#include "platform/Clock.h"

void CLivePlayer::ParseThreadMain(CLivePlayer* self) {
    self->ParseLoop();
    self->m_parseEnded.Set();
}

void CLivePlayer::ParseLoop() {
    // A frame's last bytes can sit in the partly filled block until later frames fill it, which
    // delays the frame by a period or two and brings frames out in pairs. After two quiet passes
    // (at once in low-latency mode) the partial block is parsed as it is, once the stream's kind
    // is known: the probe needs whole blocks.
    const uint32_t quietPassesBeforeFlush = m_latency == LatencyMode::Low ? 0 : 2;
    uint32_t quietPasses = 0;
    while (!m_bStop.load()) {
        const int kind = m_source.StreamKind();
        if (!m_input.HasBlock() && quietPasses >= quietPassesBeforeFlush &&
            kind != kStreamKindNone && kind != kStreamKindStartCodeAudio) {
            m_input.Flush();
        }
        if (!m_input.HasBlock()) {
            ++quietPasses;
            m_inputWake.Wait(kIdleSleepMs);  // InputData wakes it sooner
            continue;
        }
        quietPasses = 0;
        const uint8_t* block = m_input.FrontBlock();
        const size_t size = m_input.FrontSize();
        if (block != nullptr && size != 0) {
            m_source.Feed(block, size, m_bInputFull.load(), m_queueSink, &m_bStop);
        }
        m_input.ReleaseFront();
    }
}

void CLivePlayer::QueueSink::OnRecord(const FRAME_INFO& record) {
    if (record.nType == kFrameTypeVideo && record.nSubType == kVideoI) {
        m_nRateNum = record.nRateNum;
        m_nRateDen = record.nRateDen;
    } else if (record.nType == kFrameTypeAudio && m_player.m_bAudioWanted.load()) {
        m_player.PlayAudio(record);
    }
}

void CLivePlayer::PlayAudio(const FRAME_INFO& record) {
    std::lock_guard<std::mutex> lock(m_audioMutex);
    if (m_pAudioSink == nullptr) return;
    const int16_t* samples = nullptr;
    size_t count = 0;
    if (!m_audio.Decode(record, samples, count)) {
        m_nAudioRefused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_nAudioPlayed.fetch_add(1, std::memory_order_relaxed);
    if (count != 0) m_pAudioSink->OnAudio(samples, count, m_audio.SampleRate(), m_audio.Channels());
}

void CLivePlayer::SetAudioSink(IAudioSink* pSink) {
    std::lock_guard<std::mutex> lock(m_audioMutex);
    m_pAudioSink = pSink;
    m_bAudioWanted.store(pSink != nullptr);
}

void CLivePlayer::QueueSink::OnRateChange(int32_t nRate) {
    m_player.RebuildDisplay(nRate, m_nRateNum, m_nRateDen);
}

bool CLivePlayer::QueueSink::OnFrame(const RoutedVideoFrame& frame) {
    CLivePlayer& player = m_player;
    if (frame.bKeyFrame &&
        (m_nRateNum != player.m_nRateNum.load() || m_nRateDen != player.m_nRateDen.load())) {
        player.Retime(m_nRateNum, m_nRateDen);
    }
    DisplayPushDesc& push = player.m_push;
    push.pData = frame.pData;
    push.nLength = frame.nLength;
    push.bKeyFrame = frame.bKeyFrame ? 1 : 0;
    push.nCodec = frame.nEncodeType;
    push.nArrivalMs = platform::GetTickCount();
    if (player.m_displayQueue.Push(push) != 1) return false;  // no slot: dropped (counted)
    player.m_pacer.OnArrival(push.nArrivalMs);
    player.m_decodeWake.Set();
    return true;
}

void CLivePlayer::Retime(uint32_t nRateNum, uint32_t nRateDen) {
    // The same whole rate, another exact one (30 against 30000 / 1001): only the timer's period
    // changes, the queued frames stay.
    m_nRateNum.store(nRateNum);
    m_nRateDen.store(nRateDen);
    if (m_timer.Id() != 0 && !m_bStop.load()) StartDisplayTimer();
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
