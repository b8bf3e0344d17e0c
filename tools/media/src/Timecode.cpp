/*
 * Paints a frame number, the low bits of a wall-clock time and a fixed marker into the bottom of a
 * picture as black and white blocks, and reads them back from the luma plane. Draw and Read share
 * block size, row position and bit order, so a change to one must be matched in the other.
 */
#include "lvmedia/Timecode.h"

#include <time.h>

#include <algorithm>

namespace lvmedia {
namespace timecode {

namespace {

constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;

// Row r's top line: the strip sits on the picture's last three block rows.
int RowTop(const Picture& p, int row) { return p.Height() - (3 - row) * BlockSize(p.Width()); }

void FillBlock(Picture& p, int x, int y, int size, bool on) {
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const uint8_t value = plane == 0 ? (on ? kWhite : kBlack) : 128;
        for (int row = y >> shift; row < (y + size) >> shift; ++row) {
            uint8_t* line = p.Plane(plane) + row * p.Stride(plane);
            // Shifting both edges, not the size, keeps odd blocks gapless in chroma: with size 7,
            // block 0 fills columns 0 to 2 and block 1 fills 3 to 6.
            std::fill(line + (x >> shift), line + ((x + size) >> shift), value);
        }
    }
}

}  // namespace

// Width 352 gives 7, 1920 gives 40 and is cut to 16.
int BlockSize(int width) { return std::clamp(width / 48, 4, 16); }

void Draw(Picture& out, uint32_t frame, uint64_t wallMs) {
    const int size = BlockSize(out.Width());
    if (out.Width() < kBits * size || out.Height() < 3 * size) return;
    const uint32_t rows[3] = {frame & kMask, static_cast<uint32_t>(wallMs) & kMask, kMarker};
    for (int row = 0; row < 3; ++row) {
        for (int bit = 0; bit < kBits; ++bit) {
            // Highest bit goes leftmost, the order in which Read shifts bits in.
            const bool on = ((rows[row] >> (kBits - 1 - bit)) & 1u) != 0;
            FillBlock(out, bit * size, RowTop(out, row), size, on);
        }
    }
}

bool Read(const Picture& in, uint32_t& frame, uint32_t& wallMs) {
    const int size = BlockSize(in.Width());
    if (in.Width() < kBits * size || in.Height() < 3 * size) return false;
    uint32_t rows[3] = {0, 0, 0};
    for (int row = 0; row < 3; ++row) {
        const int y = RowTop(in, row) + size / 2;
        for (int bit = 0; bit < kBits; ++bit) {
            const int x = bit * size + size / 2;
            // Sampling the block's centre keeps away from edges blurred by compression; 128 lies
            // near the middle of 16 and 235.
            const bool on = in.Plane(0)[y * in.Stride(0) + x] >= 128;
            rows[row] = (rows[row] << 1) | (on ? 1u : 0u);
        }
    }
    // The outputs stay untouched unless the marker matches.
    if (rows[2] != kMarker) return false;
    frame = rows[0];
    wallMs = rows[1];
    return true;
}

uint64_t WallClockMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace timecode
}  // namespace lvmedia
