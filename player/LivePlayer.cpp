#include "player/LivePlayer.h"

#include "platform/Clock.h"
#include "platform/DebugConsole.h"
#include "platform/PeriodicTimer.h"
#include "player/DisplayTiming.h"

namespace {
// The size handed to the renderer at open; drawing always fills the window's client area.
constexpr int32_t kOpenWidth = 320;
constexpr int32_t kOpenHeight = 240;
}  // namespace

CLivePlayer::CLivePlayer() = default;

CLivePlayer::~CLivePlayer() {
    if (m_parseThread.joinable() || m_nTimerId.load() > 0) StopPlaying();
}

CLivePlayer& CLivePlayer::Instance() {
    // Made on first use, so it is destroyed before the platform's timer table it relies on.
    static CLivePlayer player;
    return player;
}

int CLivePlayer::Init() {
    if (m_bDecodersCreated) return 0;
    const int result = m_decoder.Prepare();
    m_bDecodersCreated = true;
    return result;
}

int CLivePlayer::Cleanup() {
    StopPlaying();
    if (m_bDecodersCreated) {
        m_decoder.Release();
        m_bDecodersCreated = false;
    }
    KillDisplayTimer();
    return 0;
}

int CLivePlayer::Open(VideoWindow* pWindow, int32_t nFrameRate) {
    // A second open without a close would leave a parse thread behind: end the old period.
    if (m_parseThread.joinable()) StopPlaying();

    auto renderer = std::make_unique<CVideoRenderer>();
    if (renderer->Init(pWindow, kOpenWidth, kOpenHeight) != 0) return 1;
    m_renderer = std::move(renderer);

    const int32_t rate = BoundFrameRate(nFrameRate);
    m_nFrameRate.store(rate);
    m_bStop.store(false);
    m_bFullScreen.store(0);
    m_bShowing.store(false);
    m_source.Router().SetAccepting(false);
    m_source.SetRate(rate);
    if (rate != 0 && m_displayQueue.Create(DisplaySlotCount(rate), kDisplaySlotBytes)) {
        StartDisplayTimer(rate);
    }

    m_parseEnded.Reset();
    m_parseThread = std::thread(&CLivePlayer::ParseThreadMain, this);
    return 0;
}

int CLivePlayer::InputData(const uint8_t* pData, uint32_t nLength) {
    if (pData == nullptr || nLength == 0 || m_bStop.load()) return 1;
    if (!m_input.Append(pData, nLength)) {
        m_bInputFull.store(true);
        return 1;
    }
    m_bInputFull.store(false);
    return 0;
}

int CLivePlayer::SetFullScreen(int32_t bFullScreen) {
    m_bFullScreen.store(bFullScreen);
    return 0;
}

int CLivePlayer::EnableDecode(int32_t bEnable) {
    m_bDecode.store(bEnable);
    return 0;
}

PlayerStats CLivePlayer::Stats() const {
    PlayerStats stats;
    stats.nFramesIn = m_source.FramesIn();
    stats.nFramesDropped = m_source.FramesDropped() + m_decoder.FramesRefused();
    stats.nPicturesDecoded = m_decoder.PicturesDecoded();
    return stats;
}

int CLivePlayer::Close() {
    StopPlaying();
    return 0;
}

void CLivePlayer::StopPlaying() {
    // Timer first, so nothing decodes or draws any more; the pause lets a parse thread that is
    // handing over a frame finish it.
    KillDisplayTimer();
    const bool playing = m_parseThread.joinable();
    if (playing) platform::Sleep(kClosePauseMs);

    m_bStop.store(true);
    m_source.Router().SetAccepting(false);
    m_displayQueue.SetRunning(false);  // a parse thread waiting for a slot gives up

    if (playing) {
        if (!m_parseEnded.Wait(kParseStopWaitMs)) {
            platform::DebugPrintf("player: parse thread still running %u ms after stop; waiting\n",
                                  kParseStopWaitMs);
        }
        m_parseThread.join();
    }
    // The parse thread may have rebuilt the display during the pause.
    KillDisplayTimer();

    m_input.Clear();
    m_source.Reset();
    m_decoder.Reset();
    m_displayQueue.Destroy();
    m_renderer.reset();
    m_bFullScreen.store(0);
}

void CLivePlayer::StartDisplayTimer(int32_t nRate) {
    const uint32_t period = DisplayTimerPeriodMs(nRate);
    if (period == 0) return;
    const uint32_t id = platform::TimeSetEvent(period, &CLivePlayer::OnDisplayTick, this);
    m_nTimerId.store(id);
}

void CLivePlayer::KillDisplayTimer() {
    // Exchange, because the caller's and the parse thread may both try to kill it.
    const uint32_t id = m_nTimerId.exchange(0);
    if (id > 0) platform::TimeKillEvent(id);
}
