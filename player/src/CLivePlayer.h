#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "CDisplayQueue.h"
#include "CDisplayTimer.h"
#include "CFrameDecoder.h"
#include "CGopBuffer.h"
#include "CInputBlockQueue.h"
#include "CPicturePacer.h"
#include "CPictureQueue.h"
#include "platform/Event.h"
#include "player/AudioDecoder.h"
#include "player/AudioSink.h"
#include "player/CFrameSource.h"
#include "player/CVideoRenderer.h"
#include "player/DecodeSettings.h"
#include "player/PlayerStats.h"
#include "player/VideoDecoder.h"

class VideoWindow;

// The player behind the Player_ functions: input block queue -> parse thread (the frame
// pipeline's front half: demuxer, frame routing) -> display queue -> decode thread (the back
// half: the decoder the registry chooses, a few pictures ahead) -> picture queue -> display
// timer (the pacer's choice, convert, draw). In low-latency mode the decode thread draws each
// picture itself and no display timer runs. The process has one (Instance()); tests may make
// their own. Init, Open, Close, Cleanup, SetFullScreen, EnableDecode, SetLatencyMode and
// GetFrameRate run on one caller's thread; InputData on one receive thread; Stats anywhere.
class CLivePlayer {
public:
    // Input block queue limits: spare blocks kept, and queued blocks before input is refused
    // (12 MB: room for an 8 MB frame that arrives faster than it is parsed).
    static constexpr size_t kInputKeepBlocks = 32;
    static constexpr size_t kInputMaxBlocks = 3072;
    // Player_Close's pause between stopping the timer and stopping the parse thread, and how
    // long it waits for the parse thread before saying so (it is joined regardless).
    static constexpr uint32_t kClosePauseMs = 200;
    static constexpr uint32_t kParseStopWaitMs = 3000;
    // The parse thread's longest nap when no block is queued; new input ends it sooner.
    static constexpr uint32_t kIdleSleepMs = 10;
    // The decode thread's longest wait for a frame or a free picture slot; it is woken sooner
    // by each queued frame and each drawn picture.
    static constexpr uint32_t kDecodeWaitMs = 20;
    // How long a hidden window's pictures are still decoded (not drawn) before decoding pauses;
    // its frames are then kept from their key frame on, to be decoded at once when it is shown.
    static constexpr uint32_t kPauseDecodeAfterMs = 3000;

    CLivePlayer();
    ~CLivePlayer();
    CLivePlayer(const CLivePlayer&) = delete;
    CLivePlayer& operator=(const CLivePlayer&) = delete;

    static CLivePlayer& Instance();

    int Init();
    int Cleanup();
    int Open(VideoWindow* pWindow, int32_t nFrameRate);
    int InputData(const uint8_t* pData, uint32_t nLength);
    int32_t GetFrameRate() const { return m_nFrameRate.load(); }
    int SetFullScreen(int32_t bFullScreen);
    int EnableDecode(int32_t bEnable);
    int Close();
    // What became of the frames since the last Open; any thread.
    PlayerStats Stats() const;
    // Where the stream's sound goes from now on, across Open and Close; null: nowhere, and audio
    // records are not decoded at all. Any thread; once it returns the previous sink is not
    // called again, so its owner may then destroy it.
    void SetAudioSink(IAudioSink* pSink);
    // Audio records decoded for a sink since the player was made, and those refused.
    uint64_t AudioRecordsPlayed() const { return m_nAudioPlayed.load(std::memory_order_relaxed); }
    uint64_t AudioRecordsRefused() const { return m_nAudioRefused.load(std::memory_order_relaxed); }
    // Replaces LIVEVIEW_LATENCY from the next Open on.
    void SetLatencyMode(LatencyMode mode);
    // Diagnostics (benches): called on the drawing thread after each picture drawn, with the
    // milliseconds from its frame's arrival in the display queue. Set it while not playing.
    using ShownHook = void (*)(void* user, uint32_t delayMs);
    void SetShownHook(ShownHook hook, void* user) {
        m_shownHook = hook;
        m_shownHookUser = user;
    }

    // For tests and diagnostics.
    bool IsParseThreadRunning() const { return m_parseThread.joinable(); }
    bool IsDecodeThreadRunning() const { return m_decodeThread.joinable(); }
    uint32_t DisplayTimerId() const { return m_timer.Id(); }
    platform::TimerPeriod DisplayTimerPeriod() const { return m_timer.Period(); }
    const CDisplayQueue& DisplayQueue() const { return m_displayQueue; }
    const CPictureQueue& PictureQueue() const { return m_pictures; }
    bool IsShowing() const { return m_pacer.IsShowing(); }
    bool DecodingPaused() const { return m_bDecodingPaused.load(); }
    LatencyMode Latency() const { return m_pacer.Mode(); }
    // Display ticks that began while another was still running, and ticks from a timer older
    // than one that had already ticked: either means two display timers ran at once.
    uint32_t OverlappingTicks() const { return m_nOverlappingTicks.load(); }
    uint32_t StaleTimerTicks() const { return m_nStaleTimerTicks.load(); }
    uint64_t DisplayTicks() const { return m_nTicks.load(); }
    uint32_t Codec() const { return m_source.Router().Codec(); }
    // The codec and size of the last decoded picture (0 and VideoCodec::Unknown before one);
    // any thread.
    VideoCodec PictureCodec() const { return static_cast<VideoCodec>(m_nPictureCodec.load()); }
    int32_t PictureWidth() const { return m_nPictureWidth.load(); }
    int32_t PictureHeight() const { return m_nPictureHeight.load(); }
    size_t InputQueuedBytes() { return m_input.DataSize(); }

private:
    // Takes each decoded picture into the picture queue (and draws it at once in low-latency
    // mode); decode thread.
    class RendererSink : public IPictureSink {
    public:
        explicit RendererSink(CLivePlayer& player) : m_player(player) {}
        void OnPicture(const DecodedPicture& picture) override;

    private:
        CLivePlayer& m_player;
    };

    // Takes the front half's frames into the display queue (parse thread).
    class QueueSink : public IFrameSink {
    public:
        explicit QueueSink(CLivePlayer& player) : m_player(player) {}
        void OnRecord(const FRAME_INFO& record) override;
        void OnRateChange(int32_t nRate) override;
        bool OnFrame(const RoutedVideoFrame& frame) override;

    private:
        CLivePlayer& m_player;
        // The exact rate of the last video I-frame record, for the routing that follows it.
        uint32_t m_nRateNum = 0;
        uint32_t m_nRateDen = 0;
    };

    // Parse thread.
    static void ParseThreadMain(CLivePlayer* self);
    void ParseLoop();
    void RebuildDisplay(int32_t nRate, uint32_t nRateNum, uint32_t nRateDen);
    void PlayAudio(const FRAME_INFO& record);
    void Retime(uint32_t nRateNum, uint32_t nRateDen);

    // Any of the caller's and the parse thread: the display timer for the current rate.
    void StartDisplayTimer();

    // Decode thread.
    static void DecodeThreadMain(CLivePlayer* self);
    void DecodeLoop();
    void DecodeHeld();
    void OnDecodedPicture(const DecodedPicture& picture);
    // Follows the window's visibility: hidden, pictures are no longer drawn; shown again after
    // a pause, the kept frames are decoded at once (CatchUp).
    void FollowVisibility();
    // Hidden: keeps the held frame in the group; answers whether decoding is paused (the frame
    // is then not decoded).
    bool KeepHeld();
    void CatchUp();

    // Display timer thread (decode thread in low-latency mode): draws the oldest waiting picture.
    static void OnDisplayTick(uint32_t timerId, void* user);
    void DisplayTick(uint32_t timerId);
    void ShowOldestPicture();
    void CountShown(uint32_t arrivalMs);

    void StopPlaying();

    // Stream side.
    CInputBlockQueue m_input{kInputKeepBlocks, kInputMaxBlocks};
    CFrameSource m_source;
    QueueSink m_queueSink{*this};
    CDisplayQueue m_displayQueue;
    DisplayPushDesc m_push;

    // Sound side (parse thread; the sink and the decoder under m_audioMutex).
    std::mutex m_audioMutex;
    IAudioSink* m_pAudioSink = nullptr;
    std::atomic<bool> m_bAudioWanted{false};  // a sink is set: checked before taking the lock
    CAudioDecoder m_audio;
    std::atomic<uint64_t> m_nAudioPlayed{0};
    std::atomic<uint64_t> m_nAudioRefused{0};

    // Picture side (decode thread and display timer thread while playing).
    CPicturePacer m_pacer;
    CPictureQueue m_pictures{CPicturePacer::kPicturesAhead + 1};
    CDisplayTimer m_timer;
    // The period's mode: written by Open before its threads start, read by them.
    LatencyMode m_latency = LatencyMode::Bounded;
    LatencyMode m_latencySet = LatencyMode::Bounded;  // SetLatencyMode's, caller's thread
    bool m_bLatencySet = false;
    ShownHook m_shownHook = nullptr;
    void* m_shownHookUser = nullptr;
    CFrameDecoder m_decoder{DecodeSettings::FromSettings()};
    CFrameHolder m_holder;      // decode thread
    CFrameHolder m_tickHolder;  // display tick, for frames it takes undecoded
    RendererSink m_sink{*this};
    std::unique_ptr<CVideoRenderer> m_renderer;
    VideoWindow* m_pWindow = nullptr;  // of the period; written by Open before the threads start
    // Hidden window (decode thread): since when, the group kept meanwhile, and what the
    // decoded pictures are for.
    bool m_bHidden = false;
    uint32_t m_nHiddenSinceMs = 0;
    bool m_bWaitKey = false;  // frames were neither decoded nor kept: resume at a key frame
    CGopBuffer m_gop;
    enum class PictureUse { Show, Drop, Newest };
    PictureUse m_pictureUse = PictureUse::Show;
    std::atomic<bool> m_bDecodingPaused{false};
    bool m_bDecodersCreated = false;

    std::thread m_parseThread;
    platform::Event m_parseEnded{true, true};
    platform::Event m_inputWake{false, false};
    std::thread m_decodeThread;
    platform::Event m_decodeWake{false, false};

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bInputFull{false};
    std::atomic<int32_t> m_nFrameRate{0};
    std::atomic<uint32_t> m_nRateNum{0};
    std::atomic<uint32_t> m_nRateDen{0};
    std::atomic<int32_t> m_bFullScreen{0};
    std::atomic<int32_t> m_bDecode{1};
    std::atomic<uint64_t> m_nLastPixels{0};  // of the last decoded picture: how far ahead to go
    std::atomic<int32_t> m_nPictureWidth{0};
    std::atomic<int32_t> m_nPictureHeight{0};
    std::atomic<uint8_t> m_nPictureCodec{0};

    // The pipeline's counters at the last Open: the stats count from there.
    struct CounterBase {
        std::atomic<uint64_t> nFramesIn{0};
        std::atomic<uint64_t> nFramesDropped{0};
        std::atomic<uint64_t> nPicturesDecoded{0};
    };
    CounterBase m_base;  // written by Open, read by Stats on any thread

    // Display tick watch.
    std::atomic<uint64_t> m_nTicks{0};
    std::atomic<uint32_t> m_nTicksRunning{0};
    std::atomic<uint32_t> m_nNewestTickTimer{0};
    std::atomic<uint32_t> m_nOverlappingTicks{0};
    std::atomic<uint32_t> m_nStaleTimerTicks{0};
};
