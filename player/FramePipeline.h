#pragma once

// The player's public interface for programs (lvctl, benches, fuzz targets): this header,
// Player.h, PlayerStats.h, VideoDecoder.h (pictures), DecodeSettings.h, FRAME_INFO.h (records),
// VideoWindow.h, HeadlessVideoWindow.h and VideoRenderer.h (drawing).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player/CInputBlockQueue.h"
#include "player/DecodeSettings.h"
#include "player/FRAME_INFO.h"
#include "player/FrameDecoder.h"
#include "player/FrameSource.h"
#include "player/PlayerStats.h"
#include "player/VideoDecoder.h"

// Sees every frame record the parsers deliver (lvctl probe).
class IFrameRecordObserver {
public:
    virtual ~IFrameRecordObserver() = default;
    virtual void OnRecord(const FRAME_INFO& record) = 0;
};

// The whole path from stream bytes to pictures on one thread, without the pacing: bytes in any
// chunking -> 4096-byte blocks -> front half (demuxer, the player's routing rules) -> back half
// (the decoder the registry chooses per key frame) -> sink, each frame decoded at once. One
// thread calls everything; Stop may also come from inside the sink.
class CFramePipeline : private IFrameSink {
public:
    explicit CFramePipeline(IPictureSink& sink,
                            const DecodeSettings& settings = DecodeSettings::FromEnvironment());
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // Makes the decoders now. Answers 0, or the first failure's negative result (the others
    // still work).
    int Prepare() { return m_decoder.Prepare(); }

    // With false, frames are routed and counted but not decoded (probing).
    void SetDecoding(bool bDecode) { m_bDecode = bDecode; }
    // observer (not owned, may be null) sees every record from now on.
    void SetRecordObserver(IFrameRecordObserver* observer) { m_pObserver = observer; }

    // Takes stream bytes (borrowed for the call); whole blocks are handled at once.
    void Input(const uint8_t* pData, size_t nLength);
    // End of the stream: the last, partly filled block, then the pictures the decoder still
    // holds back.
    void Finish();

    // A new stream from the next Input: queued bytes, the stream kind and pictures held back are
    // dropped, the counters kept; the decoders stay.
    void Reset();

    // Makes Input and Finish return without decoding more (the sink has what it wanted).
    void Stop() { m_bStopped.store(true); }
    bool Stopped() const { return m_bStopped.load(); }

    // Frames in, dropped (never decoded) and pictures decoded so far; the pacing fields stay 0.
    PlayerStats Stats() const;
    int StreamKind() const { return m_source.StreamKind(); }
    const CFrameDecoder& Decoder() const { return m_decoder; }

private:
    void Drain();
    void OnRecord(const FRAME_INFO& record) override;
    bool OnFrame(const RoutedVideoFrame& frame) override;

    IPictureSink& m_sink;
    CInputBlockQueue m_input;
    CFrameSource m_source;
    CFrameDecoder m_decoder;
    IFrameRecordObserver* m_pObserver = nullptr;
    bool m_bDecode = true;
    std::atomic<bool> m_bStopped{false};
};
