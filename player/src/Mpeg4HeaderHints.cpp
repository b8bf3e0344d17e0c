#include "Mpeg4HeaderHints.h"

namespace {

constexpr size_t kUserDataRateAt = 10;
constexpr uint32_t kMaxPlausibleRate = 100;
constexpr uint32_t kDefaultRate = 25;

}  // namespace

uint32_t VolFrameRateHint(const uint8_t* b, size_t n, bool* pDeviceRate) {
    // b1 .. b8 of the table are b[0] .. b[7]; a missing byte matches no row.
    auto at = [&](size_t i) -> int { return i < n ? b[i] : -1; };
    const int b1 = at(0), b2 = at(1), b3 = at(2), b4 = at(3), b5 = at(4), b6 = at(5), b7 = at(6),
              b8 = at(7);
    if (b2 < 0 || b2 == 0x04 || b2 == 0x06) return 0;
    if (b2 == 0xC8 && b3 == 0x88) {
        if (b8 < 0) return 0;
        const uint32_t a = (uint32_t(b4 & 0x7F) << 9) + (uint32_t(b5) << 1) + (uint32_t(b6) >> 7);
        const uint32_t d = (uint32_t(b6 & 0x1F) << 10) + (uint32_t(b7) << 2) + (uint32_t(b8) >> 6);
        return d == 0 ? 0 : a / d;
    }
    if (b1 != 0) return 0;
    if (b2 == 0xC8 && b3 == 0x08 && b4 == 0x80) {
        if (b6 < 0) return 0;
        return (uint32_t(b5 & 0x0F) << 1) + (uint32_t(b6) >> 7);
    }
    if (b2 == 0x86) {
        if (b5 < 0) return 0;
        const uint32_t r = (uint32_t(b3 & 3) << 14) + (uint32_t(b4) << 6) + (uint32_t(b5) >> 2);
        return r > 30 ? kDefaultRate : r;
    }
    if (b2 == 0xCA) {
        if (b6 < 0) return 0;
        if (pDeviceRate != nullptr) *pDeviceRate = true;
        return uint32_t(b6) >> 3;
    }
    return 0;
}

bool UserDataFrameRate(const uint8_t* p, size_t n, uint32_t* pRate) {
    if (n <= kUserDataRateAt) return false;
    // Encoders tag their streams with text here ("Lavc59.37.100", "XviD0050"); read as a rate,
    // such a tag would give a digit's character code.
    bool text = true;
    for (size_t i = 4; i <= kUserDataRateAt; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E) {
            text = false;
            break;
        }
    }
    if (text) return false;
    uint32_t r = p[kUserDataRateAt];
    if (r == 0) return false;
    if (r == 255) {
        r = 1;
    } else if (r > kMaxPlausibleRate) {
        r = kDefaultRate;
    }
    *pRate = r;
    return true;
}

bool GroupOfVopTime(const uint8_t* p, size_t n, uint32_t* pHour, uint32_t* pMinute,
                    uint32_t* pSecond) {
    if (n < 7) return false;
    const uint32_t t = (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 8) | p[6];
    // time_code: hours 5 bits, minutes 6, a marker bit, seconds 6.
    *pHour = (t >> 19) & 0x1F;
    *pMinute = (t >> 13) & 0x3F;
    *pSecond = (t >> 6) & 0x3F;
    return true;
}
