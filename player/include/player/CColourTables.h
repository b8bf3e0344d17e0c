#pragma once

#include <cstdint>

// The BT.601 conversion from limited-range YUV to RGB as tables of 32-bit fixed-point terms with
// 16 fraction bits, one entry per byte value, and a clamp table. They define the conversion:
//   red   = clamp((Y[y] + VR[v]) >> 16)
//   green = clamp((Y[y] - UG[u] - VG[v]) >> 16)
//   blue  = clamp((Y[y] + UB[u]) >> 16)
// Every faster path must give the same bytes.
struct CColourTables {
    // Lowest and highest index of the clamp table: the widest range the sums above can reach.
    static constexpr int32_t kClampLow = -384;
    static constexpr int32_t kClampHigh = 639;

    int32_t Y[256];   // 1.164 * (i - 16)
    int32_t VR[256];  // 1.596 * (i - 128)
    int32_t UB[256];  // 2.017 * (i - 128)
    int32_t UG[256];  // 0.392 * (i - 128)
    int32_t VG[256];  // 0.813 * (i - 128)
    uint8_t clampStore[kClampHigh - kClampLow + 1];

    // Fills every table.
    void Build();

    uint8_t Clamp(int32_t i) const { return clampStore[i - kClampLow]; }

    // One pixel through the tables: out[0] blue, out[1] green, out[2] red.
    void Pixel(uint8_t y, uint8_t u, uint8_t v, uint8_t* out) const {
        const int32_t yt = Y[y];
        out[0] = Clamp((yt + UB[u]) >> 16);
        out[1] = Clamp((yt - UG[u] - VG[v]) >> 16);
        out[2] = Clamp((yt + VR[v]) >> 16);
    }
};

// The fixed-point coefficients and offsets behind the tables: term(i) = mul * i - off.
namespace colour {
constexpr int32_t kYMul = 76309, kYOff = 1220944;
constexpr int32_t kVRMul = 104597, kVROff = 13388416;
constexpr int32_t kUBMul = 132201, kUBOff = 16921728;
constexpr int32_t kUGMul = 25675, kUGOff = 3286400;
constexpr int32_t kVGMul = 53279, kVGOff = 6819712;
}  // namespace colour
