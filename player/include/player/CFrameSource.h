#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player/CStreamDemuxer.h"
#include "player/FRAME_INFO.h"
#include "player/CFrameRouter.h"

// A video frame the routing rules keep, as the front half hands it on.
struct RoutedVideoFrame {
    const uint8_t* pData = nullptr;  // payload, borrowed: valid during IFrameSink::OnFrame only
    uint32_t nLength = 0;
    bool bKeyFrame = false;
    uint32_t nEncodeType = 0;  // the parser's encode type: the decoder choice's hint, to be
                               // carried with the frame to the back half
    uint32_t nWidth = 0;       // the size the header announces (a hint: the bitstream decides)
    uint32_t nHeight = 0;
};

// Where the front half's frames go. Called on the front half's (parse) thread inside Feed.
class IFrameSink {
public:
    virtual ~IFrameSink() = default;
    // Every record the parsers deliver, before routing (probe output, diagnostics).
    virtual void OnRecord(const FRAME_INFO& /*record*/) {}
    // The display must be rebuilt for nRate frames per second (0: no display, frames are not
    // passed on until an I-frame announces a rate). Comes before the frame that asked for it.
    virtual void OnRateChange(int32_t /*nRate*/) {}
    // A frame to decode; answers whether it was taken (false: no room, counted as dropped).
    virtual bool OnFrame(const RoutedVideoFrame& frame) = 0;
};

// The front half of the frame pipeline: stream blocks -> demuxer -> the player's routing rules
// -> video frames to decode. Feed, Reset and SetRate run on one (parse) thread, or on the owner's
// thread while no Feed runs; the counters and Rate may be read from any thread.
class CFrameSource {
public:
    CFrameSource() = default;
    CFrameSource(const CFrameSource&) = delete;
    CFrameSource& operator=(const CFrameSource&) = delete;

    // One block of stream bytes (borrowed; normally 4096 of them). Every frame it completes goes
    // to sink before Feed returns. bInputFull: the input queue refused bytes, so only I-frames
    // go on. Stops early when *pStop becomes true (pStop may be null).
    void Feed(const uint8_t* pBlock, size_t nLength, bool bInputFull, IFrameSink& sink,
              const std::atomic<bool>* pStop = nullptr);

    // A new stream: the kind is probed afresh, the next frames wait for an I-frame.
    void Reset();

    // The display's rate as the frames decided it (or as the owner set it at open); 0: none.
    int32_t Rate() const { return m_nRate.load(); }
    void SetRate(int32_t nRate) { m_nRate.store(nRate); }

    CFrameRouter& Router() { return m_router; }
    const CFrameRouter& Router() const { return m_router; }
    int StreamKind() const { return m_demuxer.Kind(); }

    // Video frames the parsers delivered, and those of them not passed on.
    uint64_t FramesIn() const { return m_nFramesIn.load(std::memory_order_relaxed); }
    uint64_t FramesDropped() const { return m_nFramesDropped.load(std::memory_order_relaxed); }

private:
    void Route(const FRAME_INFO& frame, bool bInputFull, IFrameSink& sink);

    CStreamDemuxer m_demuxer;
    CFrameRouter m_router;
    std::atomic<int32_t> m_nRate{0};
    std::atomic<uint64_t> m_nFramesIn{0};
    std::atomic<uint64_t> m_nFramesDropped{0};
};
