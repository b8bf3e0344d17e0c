#include "StreamAudio.h"

namespace lvbridge {

namespace {

// Larger records than this come from no device's live stream: a broken header.
constexpr uint32_t kMaxAudioRecord = 64 * 1024;

}  // namespace

AudioFormat ServableAudioOf(const FRAME_INFO& record) {
    AudioFormat format;
    if (record.nType != kFrameTypeAudio || record.bDamaged != 0 || record.pPayload == nullptr ||
        record.nPayloadLength == 0 || record.nPayloadLength > kMaxAudioRecord) {
        return format;
    }
    const AudioCodec codec = AudioCodecOf(record.nEncodeType, record.nAudioBits);
    const uint32_t rate = record.nAudioSampleRate;
    const uint32_t channels = record.nAudioChannels;
    if (codec == AudioCodec::None || rate < 1000 || rate > 192000) return format;
    // G.711 over RTP is mono; L16 here mono or stereo.
    const uint32_t most = codec == AudioCodec::Pcm16 ? 2 : 1;
    if (channels < 1 || channels > most) return format;
    format.codec = codec;
    format.rate = rate;
    format.channels = channels;
    // A record that ends inside a sample cannot be carried without breaking the next one's order.
    if (record.nPayloadLength % format.FrameBytes() != 0) return AudioFormat();
    return format;
}

std::string AudioLaunchLineFor(const AudioFormat& format) {
    // G.711 at 8000 Hz has its static payload type; any other rate a dynamic one, which the
    // SDP's rtpmap then names.
    const bool narrow = format.rate == 8000 && format.channels == 1;
    switch (format.codec) {
        case AudioCodec::Alaw:
            return std::string("appsrc name=asrc ! rtppcmapay name=pay1 pt=") +
                   (narrow ? "8" : "97");
        case AudioCodec::Mulaw:
            return std::string("appsrc name=asrc ! rtppcmupay name=pay1 pt=") +
                   (narrow ? "0" : "97");
        case AudioCodec::Pcm16:
            return "appsrc name=asrc ! rtpL16pay name=pay1 pt=97";
        default:
            return {};
    }
}

std::string AudioCapsFor(const AudioFormat& format) {
    const std::string tail =
        ",rate=" + std::to_string(format.rate) + ",channels=" + std::to_string(format.channels);
    switch (format.codec) {
        case AudioCodec::Alaw:
            return "audio/x-alaw" + tail;
        case AudioCodec::Mulaw:
            return "audio/x-mulaw" + tail;
        case AudioCodec::Pcm16:
            return "audio/x-raw,format=S16BE,layout=interleaved" + tail;
        default:
            return {};
    }
}

const char* AudioCodecName(AudioCodec codec) {
    switch (codec) {
        case AudioCodec::Alaw:
            return "pcma";
        case AudioCodec::Mulaw:
            return "pcmu";
        case AudioCodec::Pcm16:
            return "l16";
        default:
            return "none";
    }
}

}  // namespace lvbridge
