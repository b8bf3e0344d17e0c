#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>
#include <cstdint>

#include "player/LibavOwners.h"

// 16-bit samples to AAC through libavcodec's encoder, for the containers that carry no G.711
// (MPEG-TS, MP4). Samples are gathered into the encoder's frames; each frame is stamped with
// the time of its first sample. Inside the player only (its header shows libavcodec). One
// thread.
class CAacEncoder {
public:
    // Called with each packet the encoder gives; the packet is the encoder's, valid during the
    // call; its times are in 1 / rate seconds.
    using Emit = bool (*)(AVPacket* packet, void* user);

    bool Open(uint32_t rate, uint32_t channels);
    // The codec parameters a stream needs (codec, rate, channels, the decoder's setup bytes).
    bool FillParameters(AVCodecParameters* par) const;
    // Samples the first packet's time lies before the first sample's.
    int Priming() const { return m_ctx ? m_ctx->initial_padding : 0; }

    // count samples of all channels, interleaved; ptsUs the time of the first. False when the
    // encoder or emit failed.
    bool Push(const int16_t* samples, size_t count, int64_t ptsUs, Emit emit, void* user);
    // The part-filled frame and what the encoder holds back.
    bool Flush(Emit emit, void* user);

private:
    bool Send(AVFrame* frame, Emit emit, void* user);

    AvCodecContextPtr m_ctx;
    AvFramePtr m_frame;
    AvPacketPtr m_packet;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    int m_fill = 0;
    int64_t m_lastPts = -1;  // in 1 / rate seconds
};
