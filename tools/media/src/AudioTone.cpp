/*
 * Synthesises the tone sample by sample, carrying its position across calls so consecutive blocks
 * join without a click, and compresses each sample to A-law.
 */
#include "lvmedia/AudioTone.h"

#include <cmath>
#include <cstdlib>

namespace lvmedia {

void AudioTone::Next(size_t samples, std::vector<uint8_t>& out) {
    out.resize(samples);
    constexpr double kTwoPi = 6.283185307179586;
    for (size_t i = 0; i < samples; ++i, ++m_position) {
        // The frequency is a whole number of hertz, so wrapping the position each second lands on
        // a full cycle.
        const double phase =
            kTwoPi * m_frequency * static_cast<double>(m_position % kSampleRate) / kSampleRate;
        out[i] = LinearToAlaw(static_cast<int16_t>(8000.0 * std::sin(phase)));
    }
}

uint8_t AudioTone::LinearToAlaw(int16_t sample) {
    int magnitude = sample >= 0 ? sample : -static_cast<int>(sample) - 1;
    const uint8_t sign = sample >= 0 ? 0x80 : 0x00;
    magnitude >>= 3;  // 13-bit magnitude
    uint8_t code;
    if (magnitude < 32) {
        code = static_cast<uint8_t>(magnitude >> 1);
    } else {
        // Segments double in width: sample 1000 gives magnitude 125, segment 2, code 0x2F and
        // finally byte 0xFA.
        int segment = 1;
        while (segment < 7 && magnitude >= (64 << (segment - 1))) ++segment;
        if (magnitude >= 4096) magnitude = 4095;
        code = static_cast<uint8_t>((segment << 4) | ((magnitude >> segment) & 0x0F));
    }
    return static_cast<uint8_t>((sign | code) ^ 0x55);
}

}  // namespace lvmedia
