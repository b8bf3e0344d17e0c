#pragma once

#include <atomic>
#include <cstdint>

#include "player/FRAME_INFO.h"

// The fields of a parsed frame record that decide where the frame goes.
struct RoutedFrame {
    uint32_t nFrameLength = 0;
    uint32_t nPayloadLength = 0;
    bool bDamaged = false;  // the parser found the frame broken
    uint32_t nType = 0;     // 1 video, 2 audio, 3 data
    uint32_t nSubType = 0;  // video: 0 I, 1 P, 2 B
    uint32_t nEncodeType = 0;
    int64_t nFrameRate = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
};

inline RoutedFrame RoutedFrameFrom(const FRAME_INFO& frame) {
    RoutedFrame routed;
    routed.nFrameLength = frame.nFrameLength;
    routed.nPayloadLength = frame.nPayloadLength;
    routed.bDamaged = frame.bDamaged != 0;
    routed.nType = frame.nType;
    routed.nSubType = frame.nSubType;
    routed.nEncodeType = frame.nEncodeType;
    routed.nFrameRate = frame.nFrameRate;
    routed.nWidth = frame.nWidth;
    routed.nHeight = frame.nHeight;
    return routed;
}

// What the parse thread does with one frame record.
struct FrameRoute {
    bool bPush = false;      // queue the frame for display
    uint32_t bKeyFrame = 0;  // key flag of the queued frame
    bool bRebuild = false;   // rebuild the display for nRate before queuing
    int32_t nRate = 0;       // the frame's rate, bounded (only with bRebuild)
};

// The parse thread's routing rules: a damaged video frame stops P- and B-frames until the next
// I-frame; each I-frame notes its encode type and, when its rate differs from the display's,
// asks for a rebuild of the display; while the input queue is full only I-frames go on. A
// well-formed record with an empty payload (an empty text, information or audio record) is
// ignored like any audio or data record. The announced picture size decides nothing: the
// decoders refuse pictures over the size cap from the bitstream itself. Route runs on the parse
// thread; the flags are read by other threads.
class CFrameRouter {
public:
    FrameRoute Route(const RoutedFrame& frame, int32_t currentRate, bool inputFull);

    bool IsAccepting() const { return m_accepting.load(); }
    void SetAccepting(bool accepting) { m_accepting.store(accepting); }
    // Encode type of the last video I-frame met (informational: each frame carries its own).
    uint32_t Codec() const { return m_codec.load(); }
    void SetCodec(uint32_t codec) { m_codec.store(codec); }

private:
    std::atomic<bool> m_accepting{false};
    std::atomic<uint32_t> m_codec{0};
};
