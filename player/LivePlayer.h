#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/Event.h"
#include "player/CInputBlockQueue.h"
#include "player/CStreamDemuxer.h"
#include "player/DisplayQueue.h"
#include "player/FrameRouter.h"
#include "player/H264Decoder.h"
#include "player/PictureBuffer.h"
#include "player/VideoDecoder.h"
#include "player/VideoRenderer.h"
#include "player/XvidDecoder.h"

class VideoWindow;

// The player behind the Player_ functions: input block queue -> parse thread (demuxer, frame
// routing) -> display queue -> display timer (decode, convert, draw). The process has one
// (Instance()); tests may make their own. Init, Open, Close, Cleanup, SetFullScreen,
// EnableDecode and GetFrameRate run on one caller's thread; InputData on one receive thread.
class CLivePlayer {
public:
    // Input block queue limits: spare blocks kept, and queued blocks before input is refused.
    static constexpr size_t kInputKeepBlocks = 32;
    static constexpr size_t kInputMaxBlocks = 64;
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
    uint32_t Codec() const { return m_router.Codec(); }
    size_t InputQueuedBytes() { return m_input.DataSize(); }

private:
    // Draws each decoded picture through the current renderer.
    class RendererSink : public IPictureSink {
    public:
        explicit RendererSink(CLivePlayer& player) : m_player(player) {}
        void OnPicture(const DecodedPicture& picture) override;

    private:
        CLivePlayer& m_player;
    };

    // Parse thread.
    static void ParseThreadMain(CLivePlayer* self);
    void ParseLoop();
    void HandleFrame(const FRAME_INFO& frame);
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
    CStreamDemuxer m_demuxer;
    CFrameRouter m_router;
    CDisplayQueue m_displayQueue;
    DisplayPushDesc m_push;

    // Picture side (display timer thread while playing).
    CPictureBuffer m_picture;
    CXvidDecoder m_xvid{m_picture};
    CH264Decoder m_h264{m_picture};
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
