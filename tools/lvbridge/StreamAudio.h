#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/AudioDecoder.h"
#include "player/FRAME_INFO.h"

namespace lvbridge {

// What a device's audio records are: the RTP stream that carries them is built for this.
struct AudioFormat {
    AudioCodec codec = AudioCodec::None;
    uint32_t rate = 0;
    uint32_t channels = 0;

    bool Present() const { return codec != AudioCodec::None; }
    // Bytes of one sample of every channel.
    size_t FrameBytes() const { return (codec == AudioCodec::Pcm16 ? 2u : 1u) * channels; }
    bool operator==(const AudioFormat& o) const {
        return codec == o.codec && rate == o.rate && channels == o.channels;
    }
    bool operator!=(const AudioFormat& o) const { return !(*this == o); }
};

// The format of an audio record the bridge can serve; none for anything else (not audio, a
// damaged record, a codec or a rate or channel count no RTP payloader here takes).
AudioFormat ServableAudioOf(const FRAME_INFO& record);

// The pipeline branch from the appsrc "asrc" to the payloader "pay1"; empty for no audio.
std::string AudioLaunchLineFor(const AudioFormat& format);
// The caps of the appsrc "asrc".
std::string AudioCapsFor(const AudioFormat& format);
// As the status shows it: "none", "pcma", "pcmu" or "l16".
const char* AudioCodecName(AudioCodec codec);

}  // namespace lvbridge
