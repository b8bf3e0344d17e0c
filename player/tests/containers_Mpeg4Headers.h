#pragma once

// Hand-made MPEG-4 part 2 headers for the parser tests, written bit by bit after the
// standard's syntax, and helpers that splice them into real encoded frames.

#include <cstdint>

#include "testsupport/TestMedia.h"

namespace containers_test {

using test_media::Bytes;

class BitWriter {
public:
    void Put(uint32_t value, unsigned bits);
    // Stuffing up to the next byte boundary: a 0 bit then 1 bits.
    void Stuff();
    const Bytes& Data() const { return m_data; }

private:
    Bytes m_data;
    unsigned m_nBit = 0;
};

struct VolFields {
    uint32_t objectType = 1;
    bool layerId = false;
    uint32_t verid = 1;
    uint32_t priority = 1;
    uint32_t aspect = 1;  // 15: extended pixel aspect ratio follows
    bool controlParams = false;
    bool vbv = false;
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t increment = 1;
    uint32_t width = 320;
    uint32_t height = 240;
};

// 00 00 01 20 and the layer up to its height, stuffed to a byte boundary after some more bits.
Bytes MakeVol(const VolFields& f);

// Positions of 00 00 01 xx in data.
size_t FindCode(const Bytes& data, uint8_t last, size_t from = 0);
// Replaces the header with the given code (up to the next start code) by `header`.
Bytes ReplaceHeader(const Bytes& frame, uint8_t code, const Bytes& header);
// Removes the header with the given code (up to the next start code).
Bytes RemoveHeader(const Bytes& frame, uint8_t code);

}  // namespace containers_test
