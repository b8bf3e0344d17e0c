#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/FRAME_INFO.h"

// The audio the private formats carry: G.711 A-law (encode type 7), mu-law (30) and, for any
// other code with 16 bits per sample, little-endian linear PCM.
enum class AudioCodec : uint8_t { None, Alaw, Mulaw, Pcm16 };

// The codec of an audio record by its encode type and bits; None for anything else.
AudioCodec AudioCodecOf(uint32_t encodeType, uint32_t bits);

// Decodes audio records through libavcodec into signed 16-bit samples, interleaved when there
// is more than one channel, at the record's own rate (the simulator's tone: mono, 8000 Hz). The
// decoder is made again when the codec, rate or channel count changes. One thread.
class CAudioDecoder {
public:
    CAudioDecoder();
    ~CAudioDecoder();
    CAudioDecoder(const CAudioDecoder&) = delete;
    CAudioDecoder& operator=(const CAudioDecoder&) = delete;

    // Decodes one audio record. On success samples points to `count` samples (all channels),
    // valid until the next call. False for a record that is not audio this decoder takes, a
    // damaged one, or one libavcodec refuses.
    bool Decode(const FRAME_INFO& record, const int16_t*& samples, size_t& count);

    AudioCodec Codec() const { return m_codec; }
    uint32_t SampleRate() const { return m_rate; }
    uint32_t Channels() const { return m_channels; }

private:
    struct Impl;
    bool Reopen(AudioCodec codec, uint32_t rate, uint32_t channels);

    std::unique_ptr<Impl> m_impl;
    AudioCodec m_codec = AudioCodec::None;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
};
