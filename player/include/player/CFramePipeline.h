#pragma once

// The player's public interface for programs (lvctl, benches, fuzz targets): this header,
// Player.h, PlayerStats.h, VideoDecoder.h (pictures), DecodeSettings.h, FRAME_INFO.h (records),
// VideoWindow.h, HeadlessVideoWindow.h, VideoRenderer.h and PicturePacker.h (drawing).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/DecodeSettings.h"
#include "player/FRAME_INFO.h"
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
// thread calls everything; Stop may also come from inside the sink. The sink (not owned) must
// outlive the pipeline.
class CFramePipeline {
public:
    explicit CFramePipeline(IPictureSink& sink,
                            const DecodeSettings& settings = DecodeSettings::FromSettings());
    ~CFramePipeline();
    CFramePipeline(const CFramePipeline&) = delete;
    CFramePipeline& operator=(const CFramePipeline&) = delete;

    // Makes the decoders now. Answers 0, or the first failure's negative result (the others
    // still work).
    int Prepare();

    // With false, frames are routed and counted but not decoded (probing).
    void SetDecoding(bool bDecode);
    // observer (not owned, may be null) sees every record from now on.
    void SetRecordObserver(IFrameRecordObserver* observer);

    // Takes stream bytes (borrowed for the call); whole blocks are handled at once.
    void Input(const uint8_t* pData, size_t nLength);
    // End of the stream: the last, partly filled block, then the pictures the decoder still
    // holds back.
    void Finish();

    // A new stream from the next Input: queued bytes, the stream kind and pictures held back are
    // dropped, the counters kept; the decoders stay.
    void Reset();

    // Makes Input and Finish return without decoding more (the sink has what it wanted).
    void Stop();
    bool Stopped() const;

    // Frames in, dropped (never decoded) and pictures decoded so far; the pacing fields stay 0.
    PlayerStats Stats() const;
    // The stream kind the demuxer chose (kStreamKind*), 0 before one.
    int StreamKind() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
