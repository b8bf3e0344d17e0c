/*
 * Splits stream blocks into records, shows each to the sink, then lets the router decide which
 * video frames go on. The current rate links the steps: an I-frame can set it, and while it is 0
 * no frame passes.
 */
#include "player/CFrameSource.h"

namespace {

void Bump(std::atomic<uint64_t>& counter) {
    // A separate load and store is enough only while one thread counts; other threads may read the
    // value meanwhile.
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

}  // namespace

void CFrameSource::Feed(const uint8_t* pBlock, size_t nLength, bool bInputFull, IFrameSink& sink,
                        const std::atomic<bool>* pStop) {
    if (pBlock == nullptr || nLength == 0) return;
    m_demuxer.Feed(pBlock, nLength);
    // Every record of this block is taken before the next Feed.
    while (pStop == nullptr || !pStop->load()) {
        const FRAME_INFO* frame = m_demuxer.NextFrame();
        if (frame == nullptr) break;
        sink.OnRecord(*frame);
        Route(*frame, bInputFull, sink);
    }
}

void CFrameSource::Route(const FRAME_INFO& frame, bool bInputFull, IFrameSink& sink) {
    const bool video = frame.nType == kFrameTypeVideo && frame.nFrameLength != 0;
    if (video) Bump(m_nFramesIn);
    const FrameRoute route = m_router.Route(RoutedFrameFrom(frame), m_nRate.load(), bInputFull);
    if (route.bRebuild) {
        // Stored before the check below, so the I-frame that brings the first rate can itself
        // pass.
        m_nRate.store(route.nRate);
        sink.OnRateChange(route.nRate);
    }
    // Frames go on only into a display that exists, and only with their bytes.
    if (!route.bPush || m_nRate.load() == 0 || frame.pPayload == nullptr ||
        frame.nPayloadLength == 0) {
        if (video) Bump(m_nFramesDropped);
        return;
    }
    RoutedVideoFrame out;
    out.pData = frame.pPayload;
    out.nLength = frame.nPayloadLength;
    out.bKeyFrame = route.bKeyFrame != 0;
    out.nEncodeType = frame.nEncodeType;
    out.nWidth = frame.nWidth;
    out.nHeight = frame.nHeight;
    if (!sink.OnFrame(out)) Bump(m_nFramesDropped);
}

void CFrameSource::Reset() {
    m_demuxer.Reset();
    // Later video frames are dropped until an I-frame arrives; the rate and the counters carry on.
    m_router.SetAccepting(false);
}
