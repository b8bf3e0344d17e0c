#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "player/CInputBlockQueue.h"
#include "player/DecodeSettings.h"
#include "player/DisplayQueue.h"
#include "player/FrameDecoder.h"
#include "player/FrameSource.h"
#include "player/PicturePacker.h"
#include "player/PlayerStats.h"
#include "player/VideoDecoder.h"
#include "player/VideoRenderer.h"

class VideoWindow;

// The player behind the Player_ functions: input block queue -> parse thread (the frame
// pipeline's front half: demuxer, frame routing) -> display queue -> display timer (the back
// half: the decoder the registry chooses, then convert and draw). The process has one
// (Instance()); tests may make their own. Init, Open, Close, Cleanup, SetFullScreen,
// EnableDecode and GetFrameRate run on one caller's thread; InputData on one receive thread.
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
    // The parse thread's nap when no block is queued.
    static constexpr uint32_t kIdleSleepMs = 10;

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

    // For tests and diagnostics.
    bool IsParseThreadRunning() const { return m_parseThread.joinable(); }
    uint32_t DisplayTimerId() const { return m_nTimerId.load(); }
    const CDisplayQueue& DisplayQueue() const { return m_displayQueue; }
    bool IsShowing() const { return m_bShowing.load(); }
    uint32_t Codec() const { return m_source.Router().Codec(); }
    // What became of the frames since the last Open, as far as the pipeline counts them.
    PlayerStats Stats() const;
    size_t InputQueuedBytes() { return m_input.DataSize(); }

private:
    // Draws each decoded picture through the current renderer.
    class RendererSink : public IPictureSink {
    public:
        explicit RendererSink(CLivePlayer& player) : m_player(player) {}
        void OnPicture(const DecodedPicture& picture) override;

    private:
        CLivePlayer& m_player;
        CPicturePacker m_packer;  // until the renderer takes strides
    };

    // Takes the front half's frames into the display queue (parse thread).
    class QueueSink : public IFrameSink {
    public:
        explicit QueueSink(CLivePlayer& player) : m_player(player) {}
        void OnRateChange(int32_t nRate) override { m_player.RebuildDisplay(nRate); }
        bool OnFrame(const RoutedVideoFrame& frame) override;

    private:
        CLivePlayer& m_player;
    };

    // Parse thread.
    static void ParseThreadMain(CLivePlayer* self);
    void ParseLoop();
    void RebuildDisplay(int32_t nRate);

    // Any of the caller's and the parse thread: timer start and kill.
    void StartDisplayTimer(int32_t nRate);
    void KillDisplayTimer();

    // Display timer thread.
    static void OnDisplayTick(uint32_t timerId, void* user);
    void DisplayTick();
    void DecodeAndDraw();

    void StopPlaying();

    // Stream side.
    CInputBlockQueue m_input{kInputKeepBlocks, kInputMaxBlocks};
    CFrameSource m_source;
    QueueSink m_queueSink{*this};
    CDisplayQueue m_displayQueue;
    DisplayPushDesc m_push;

    // Picture side (display timer thread while playing).
    CFrameDecoder m_decoder{DecodeSettings::FromEnvironment()};
    CFrameHolder m_holder;
    RendererSink m_sink{*this};
    std::unique_ptr<CVideoRenderer> m_renderer;
    bool m_bDecodersCreated = false;

    std::thread m_parseThread;
    platform::Event m_parseEnded{true, true};

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bInputFull{false};
    std::atomic<bool> m_bShowing{false};
    std::atomic<int32_t> m_nFrameRate{0};
    std::atomic<uint32_t> m_nTimerId{0};
    std::atomic<int32_t> m_bFullScreen{0};
    std::atomic<int32_t> m_bDecode{1};
};
