#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lvmedia/Picture.h"

namespace lvmedia {

enum class Codec {
    H264,   // H.264 constrained baseline through libx264, Annex B, SPS/PPS before every IDR
    Mpeg4,  // MPEG-4 part 2 simple profile (libavcodec's own encoder), VOL before every I-frame
    H265,   // H.265 main profile through libx265, Annex B, VPS/SPS/PPS before every IDR
};

// The encoder's name in libavcodec and in messages ("libx264", "mpeg4", "libx265").
const char* EncoderName(Codec codec);

struct EncoderSettings {
    Codec codec = Codec::H264;
    int width = 352;       // even, 16..kMaxWidth
    int height = 288;      // even, 16..kMaxHeight
    int fps = 25;          // 1..100
    int bitRate = 512000;  // bits per second
    int gop = 25;          // frames from one I-frame to the next (1 = every frame an I-frame)
    int threads = 0;       // encoder threads; 0: by codec and picture size (DefaultEncoderThreads)

    static constexpr int kMaxWidth = 4096;
    static constexpr int kMaxHeight = 2304;
};

// Encoder threads for a codec and picture size when the settings leave it open: small pictures
// take one (a simulator serves many links at once), large ones a few, so 1080p and 4K keep real
// time; H.265 takes two from 640 x 360 up.
int DefaultEncoderThreads(Codec codec, int width, int height);

// One encoded picture: the codec's elementary stream bytes for it (no container).
struct EncodedFrame {
    std::vector<uint8_t> data;  // reused by Encode: it keeps its capacity between frames
    bool keyFrame = false;
    int64_t index = 0;  // number of the picture it codes, counting from 0
};

// A low-delay libavcodec encoder without B-frames: every Encode gives the frame of the picture
// passed in Delay() calls before (0 but for H.265 with more than one thread, from 640 x 360 up
// by default, whose second frame thread holds two pictures). Not thread-safe; use one per
// stream.
class VideoEncoder {
public:
    // Throws std::runtime_error when the codec is missing or refuses the settings; the message
    // names the encoder and the size.
    explicit VideoEncoder(const EncoderSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Encodes `picture` (the settings' size) into `out`. False when the encoder failed or held
    // the frame back (only in the first Delay() calls).
    bool Encode(const Picture& picture, EncodedFrame& out);

    // The next picture becomes an I-frame and the GOP count starts again from it.
    void ForceKeyFrame() { m_forceKey = true; }

    const EncoderSettings& Settings() const { return m_settings; }
    // Pictures held back before the first frame comes out.
    int Delay() const { return m_delay; }

private:
    struct Impl;
    EncoderSettings m_settings;
    std::unique_ptr<Impl> m_impl;
    bool m_forceKey = false;
    int64_t m_next = 0;
    int64_t m_sinceKey = 0;
    int m_delay = 0;
};

}  // namespace lvmedia
