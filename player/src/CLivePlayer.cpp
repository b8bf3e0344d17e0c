#include "CLivePlayer.h"

#include "DisplayTiming.h"
#include "platform/Clock.h"
#include "platform/DebugConsole.h"
#include "platform/PeriodicTimer.h"

namespace {
// The size handed to the renderer at open; drawing always fills the window's client area.
constexpr int32_t kOpenWidth = 320;
constexpr int32_t kOpenHeight = 240;
}  // namespace

CLivePlayer::CLivePlayer() = default;

CLivePlayer::~CLivePlayer() {
    if (m_parseThread.joinable() || m_decodeThread.joinable() || m_timer.Id() > 0) StopPlaying();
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
    m_timer.Kill();
    return 0;
}

int CLivePlayer::Open(VideoWindow* pWindow, int32_t nFrameRate) {
    // A second open without a close would leave threads behind: end the old period.
    if (m_parseThread.joinable() || m_decodeThread.joinable()) StopPlaying();

    auto renderer = std::make_unique<CVideoRenderer>();
    if (renderer->Init(pWindow, kOpenWidth, kOpenHeight) != 0) return 1;
    m_renderer = std::move(renderer);
    m_pWindow = pWindow;
    m_bHidden = false;
    m_bWaitKey = false;
    m_gop.Clear();
    m_pictureUse = PictureUse::Show;
    m_bDecodingPaused.store(false);

    const int32_t rate = BoundFrameRate(nFrameRate);
    m_nFrameRate.store(rate);
    m_nRateNum.store(0);
    m_nRateDen.store(0);
    m_bStop.store(false);
    m_bFullScreen.store(0);
    m_source.Router().SetAccepting(false);
    m_source.SetRate(rate);
    m_latency = m_bLatencySet ? m_latencySet : LatencyModeFromSettings();
    m_pacer.Start(rate, m_latency);
    m_pacer.ResetCounters();
    m_base.nFramesIn = m_source.FramesIn();
    m_base.nFramesDropped = m_source.FramesDropped() + m_decoder.FramesRefused();
    m_base.nPicturesDecoded = m_decoder.PicturesDecoded();
    if (rate != 0 && m_displayQueue.Create(DisplaySlotCount(rate), kDisplaySlotBytes)) {
        StartDisplayTimer();
    }

    m_parseEnded.Reset();
    m_decodeThread = std::thread(&CLivePlayer::DecodeThreadMain, this);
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
    m_inputWake.Set();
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

int CLivePlayer::Close() {
    StopPlaying();
    return 0;
}

PlayerStats CLivePlayer::Stats() const {
    const PacerCounters pacer = m_pacer.Counters();
    PlayerStats stats;
    stats.nFramesIn = m_source.FramesIn() - m_base.nFramesIn;
    stats.nFramesDropped =
        m_source.FramesDropped() + m_decoder.FramesRefused() - m_base.nFramesDropped;
    stats.nPicturesDecoded = m_decoder.PicturesDecoded() - m_base.nPicturesDecoded;
    stats.nPicturesShown = pacer.nShown;
    stats.nPicturesSkipped = pacer.nSkipped;
    stats.nPicturesLate = pacer.nLate;
    stats.nRefills = pacer.nRefills;
    stats.nDelayLastMs = pacer.nDelayLastMs;
    stats.nDelayMaxMs = pacer.nDelayMaxMs;
    stats.nHoldTargetMs = pacer.nHoldTargetMs;
    stats.bDecodingPaused = m_bDecodingPaused.load();
    return stats;
}

void CLivePlayer::SetLatencyMode(LatencyMode mode) {
    m_latencySet = mode;
    m_bLatencySet = true;
}

void CLivePlayer::StopPlaying() {
    // Timer first, so nothing is drawn any more; the pause lets a parse thread that is handing
    // over a frame finish it.
    m_timer.Kill();
    const bool playing = m_parseThread.joinable();
    if (playing) platform::Sleep(kClosePauseMs);

    m_bStop.store(true);
    m_source.Router().SetAccepting(false);
    m_displayQueue.SetRunning(false);  // a parse thread waiting for a slot gives up
    m_decodeWake.Set();

    if (playing) {
        if (!m_parseEnded.Wait(kParseStopWaitMs)) {
            platform::DebugPrintf("player: parse thread still running %u ms after stop; waiting\n",
                                  kParseStopWaitMs);
        }
        m_parseThread.join();
    }
    if (m_decodeThread.joinable()) m_decodeThread.join();
    // The parse thread may have rebuilt the display during the pause.
    m_timer.Kill();

    m_input.Clear();
    m_source.Reset();
    m_decoder.Reset();
    m_pictures.Clear();
    m_displayQueue.Destroy();
    m_renderer.reset();
    m_bFullScreen.store(0);
}

void CLivePlayer::StartDisplayTimer() {
    // In low-latency mode the decode thread draws; a timer would only compete with it.
    if (m_latency == LatencyMode::Low) return;
    // Unbounded is the whole-millisecond display of old; the others keep the exact rate.
    const platform::TimerPeriod period =
        m_latency == LatencyMode::Unbounded
            ? platform::TimerPeriod::Milliseconds(DisplayTimerPeriodMs(m_nFrameRate.load()))
            : ::DisplayTimerPeriod(m_nFrameRate.load(), m_nRateNum.load(), m_nRateDen.load());
    m_timer.Start(period, &CLivePlayer::OnDisplayTick, this);
}
