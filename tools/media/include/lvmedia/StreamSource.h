#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lvmedia/AudioTone.h"
#include "lvmedia/DateTime.h"
#include "lvmedia/Picture.h"
#include "lvmedia/StartCodeStreamWriter.h"
#include "lvmedia/TestPattern.h"
#include "lvmedia/VideoEncoder.h"
#include "lvmedia/ZxavStreamWriter.h"

namespace lvmedia {

enum class StreamFormat {
    StartCode,  // the private start-code stream (00 00 01 FC / FD / FA)
    Zxav,       // the ZXAV frame stream
};

struct StreamSettings {
    EncoderSettings video;  // any size the encoder takes; the headers hold what fits
    StreamFormat format = StreamFormat::StartCode;
    bool audio = false;     // one A-law audio frame before each video frame
    int toneHz = 1000;      // the audio's pitch
    int channelValue = 1;   // shown in the picture's caption
    bool timecode = false;  // the frame number and the wall clock as a strip (Timecode.h)
};

// The whole live stream of one view: test pattern -> encoder -> stream writer. Each Next()
// appends one frame's worth of stream bytes. Not thread-safe.
class StreamSource {
public:
    // Throws std::runtime_error / std::invalid_argument when the settings cannot be served.
    explicit StreamSource(const StreamSettings& settings);

    // Appends the next frame (its audio frame first when audio is on) to `out`, with `clock`
    // in the headers and the caption. False when encoding failed; `out` is then unchanged.
    bool Next(const DateTime& clock, std::vector<uint8_t>& out);

    void ForceKeyFrame() { m_encoder.ForceKeyFrame(); }
    // Number of video frames produced so far.
    uint32_t FrameCount() const { return m_frames; }
    const StreamSettings& Settings() const { return m_settings; }

    // What the headers say about the codec: the start-code I-frame's codec detail byte (0
    // MPEG-4, 1 H.264, 2 H.265) and the ZXAV encoding item.
    static uint8_t CodecDetailFor(Codec codec);
    static ZxavStreamWriter::Encoding ZxavEncodingFor(Codec codec);

    // A finished stream of `frames` frames whose clock starts at `start` and advances with the
    // frame rate: the fixture maker for tests.
    static std::vector<uint8_t> MakeStream(const StreamSettings& settings, int frames,
                                           const DateTime& start);

private:
    StreamSettings m_settings;
    TestPattern m_pattern;
    Picture m_picture;
    VideoEncoder m_encoder;
    EncodedFrame m_encoded;
    std::unique_ptr<StartCodeStreamWriter> m_startCode;
    std::unique_ptr<ZxavStreamWriter> m_zxav;
    AudioTone m_tone;
    std::vector<uint8_t> m_audio;
    uint64_t m_audioSamples = 0;
    uint32_t m_frames = 0;
    uint32_t m_rendered = 0;  // pictures given to the encoder
};

}  // namespace lvmedia
