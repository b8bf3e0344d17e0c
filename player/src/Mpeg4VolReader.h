#pragma once

#include <cstddef>
#include <cstdint>

// What a video object layer header says about the picture and its timing.
struct Mpeg4VolInfo {
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nTimeResolution = 0;  // vop_time_increment_resolution (ticks per second)
    uint32_t nFixedIncrement = 0;  // fixed_vop_time_increment, 0 when the rate is not fixed
};

// The size a layer that cannot be read stands for.
constexpr uint32_t kVolFallbackWidth = 352;
constexpr uint32_t kVolFallbackHeight = 288;

// Steps through MPEG-4 part 2 headers from p (at a byte boundary) to the first video object
// layer within nLimit bytes and reads it. False (and info untouched) when a VOP comes first, the
// layer has an object type or shape this player does not read, or the bytes run out; callers
// then use 352 x 288. Never reads at or beyond p + nLimit.
bool ReadVideoObjectLayer(const uint8_t* p, size_t nLimit, Mpeg4VolInfo& info);

// What a VOP header says about its time: the coding type (0 I, 1 P, 2 B, 3 S), the whole
// seconds since the previous time base (modulo_time_base) and the ticks within the second.
struct Mpeg4VopTime {
    uint32_t nCodingType = 0;
    uint32_t nModulo = 0;
    uint32_t nIncrement = 0;
};

// Reads the time of the VOP at p (its 00 00 01 B6 start code) in a layer of `resolution` ticks
// per second. False when the bytes run out within n, a marker bit is 0, the increment is not
// below the resolution or the resolution is 0. Never reads at or beyond p + n.
bool ReadVopTime(const uint8_t* p, size_t n, uint32_t resolution, Mpeg4VopTime& time);
