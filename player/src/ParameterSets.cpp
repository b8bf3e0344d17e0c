/*
 * Measures the headers in front of a key frame by scanning for the first start code whose unit is
 * a picture of the given codec.
 */
#include "ParameterSets.h"

#include <algorithm>

namespace {

bool IsPicture(VideoCodec codec, const uint8_t* unit, size_t left) {
    if (left < 1) return false;
    switch (codec) {
        case VideoCodec::H264: {
            const int type = unit[0] & 0x1F;
            return type >= 1 && type <= 5;
        }
        case VideoCodec::H265:
            return ((unit[0] >> 1) & 0x3F) <= 31;
        case VideoCodec::Mpeg4:
            return unit[0] == 0xB6;
        default:
            return false;
    }
}

}  // namespace

size_t ParameterSetBytes(VideoCodec codec, const uint8_t* p, size_t n) {
    if (p == nullptr) return 0;
    n = std::min(n, kSniffBytes);
    // The bound keeps the byte after the three-byte start code readable for IsPicture.
    for (size_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        if (!IsPicture(codec, p + i + 3, n - i - 3)) continue;
        // A four-byte start code's leading zero belongs to the picture.
        size_t end = i;
        // With 00 00 00 01 at offset 20 the match is at 21, and the answer is 20.
        if (end > 0 && p[end - 1] == 0) --end;
        return end;
    }
    return 0;
}
