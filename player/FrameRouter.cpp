/*
 * Decides for each frame whether it is pushed and whether a new frame rate calls for a rebuild. An
 * accepted I-frame opens a gate, m_accepting, which later video frames need; an empty payload or
 * an over-large I-frame closes it until the next accepted I-frame.
 */
#include "player/FrameRouter.h"

#include "player/DisplayTiming.h"

namespace {
constexpr uint32_t kTypeVideo = 1;
constexpr uint32_t kSubTypeIFrame = 0;
}  // namespace

FrameRoute CFrameRouter::Route(const RoutedFrame& frame, int32_t currentRate, bool inputFull) {
    FrameRoute route;
    if (frame.nFrameLength == 0) return route;
    if (frame.nPayloadLength == 0) {
        m_accepting.store(false);
        return route;
    }
    if (frame.nType != kTypeVideo) return route;  // audio and data are not shown

    const bool overLarge = IsOverLarge(frame.nWidth, frame.nHeight);
    if (frame.nSubType == kSubTypeIFrame) {
        m_codec.store(frame.nEncodeType);
        if (overLarge) {
            m_accepting.store(false);
            return route;
        }
        m_accepting.store(true);
        const int32_t rate = BoundFrameRate(frame.nFrameRate);
        if (currentRate == 0 || currentRate != rate) {
            route.bRebuild = true;
            route.nRate = rate;
        }
        route.bPush = true;
        route.bKeyFrame = 1;
        return route;
    }
    // A full input or an over-large size drops this frame alone and leaves the gate open. I-frames
    // are pushed above without regard to inputFull.
    route.bPush = m_accepting.load() && !inputFull && !overLarge;
    return route;
}
