/*
 * Fills 256-entry tables of scaled, offset sample terms, and a clamp table indexed by value minus
 * kClampLow, so the lowest value lands at index 0.
 */
#include "player/CColourTables.h"

void CColourTables::Build() {
    using namespace colour;
    for (int32_t i = 0; i < 256; ++i) {
        Y[i] = kYMul * i - kYOff;
        VR[i] = kVRMul * i - kVROff;
        UB[i] = kUBMul * i - kUBOff;
        UG[i] = kUGMul * i - kUGOff;
        VG[i] = kVGMul * i - kVGOff;
    }
    for (int32_t i = kClampLow; i <= kClampHigh; ++i) {
        clampStore[i - kClampLow] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
    }
}
