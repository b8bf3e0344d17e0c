#include "player/CFrameRouter.h"

#include "DisplayTiming.h"

namespace {
constexpr uint32_t kTypeVideo = 1;
constexpr uint32_t kSubTypeIFrame = 0;
}  // namespace

FrameRoute CFrameRouter::Route(const RoutedFrame& frame, int32_t currentRate, bool inputFull) {
    FrameRoute route;
    if (frame.nFrameLength == 0) return route;
    if (frame.nType != kTypeVideo) return route;  // audio and data are not shown
    if (frame.bDamaged || frame.nPayloadLength == 0) {
        // A video frame without its bytes: the pictures after it would be built on a gap.
        m_accepting.store(false);
        return route;
    }

    if (frame.nSubType == kSubTypeIFrame) {
        m_codec.store(frame.nEncodeType);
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
    route.bPush = m_accepting.load() && !inputFull;
    return route;
}
