#pragma once

#include <cstdint>
#include <vector>

#include "player/LibavOwners.h"

namespace lvbridge {

// libx264 through libavcodec for browsers: constrained baseline, no B-frames, zero latency (each
// picture's frame comes out of the call that took it), the parameter sets with every key frame.
// One thread.
class H264Encoder {
public:
    // False when libavcodec has no libx264 or refuses the settings.
    bool Open(int width, int height, int fps, int bitRate, int gop);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The encoder's picture to fill (I420, its own strides) before Encode.
    AVFrame* Picture() { return m_frame.get(); }
    // Encodes the picture; out gets the frame's Annex B bytes. False when none came.
    bool Encode(bool forceKey, std::vector<uint8_t>& out, bool& key);

private:
    AvCodecContextPtr m_context;
    AvFramePtr m_frame;
    AvPacketPtr m_packet;
    int m_width = 0;
    int m_height = 0;
    int64_t m_pts = 0;
};

}  // namespace lvbridge
