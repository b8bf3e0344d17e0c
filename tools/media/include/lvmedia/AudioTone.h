#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lvmedia {

// An 8 kHz mono G.711 A-law sine tone, for the optional audio frames of the live stream.
class AudioTone {
public:
    static constexpr int kSampleRate = 8000;
    static constexpr uint8_t kEncodeType = 7;      // A-law, 8 bits per sample
    static constexpr uint8_t kSampleRateCode = 2;  // a code readers take as 8000 Hz

    explicit AudioTone(int frequencyHz = 1000) : m_frequency(frequencyHz) {}

    // Replaces `out` with the next `samples` A-law bytes of the tone.
    void Next(size_t samples, std::vector<uint8_t>& out);

    // G.711 A-law of one 16-bit linear sample.
    static uint8_t LinearToAlaw(int16_t sample);

private:
    int m_frequency;
    uint64_t m_position = 0;
};

}  // namespace lvmedia
