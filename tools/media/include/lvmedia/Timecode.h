#pragma once

#include <cstdint>

#include "lvmedia/Picture.h"

namespace lvmedia {

// A strip a program can read back from a decoded picture (a browser's canvas, a decoder's
// output): three rows of 24 black or white blocks in the bottom-left corner, the frame number,
// the wall clock in milliseconds (CLOCK_REALTIME, modulo 2^24), and a fixed marker row that
// tells a real strip from a picture that has none. Blocks are BlockSize() pixels square.
namespace timecode {

constexpr int kBits = 24;
constexpr uint32_t kMask = (1u << kBits) - 1;
constexpr uint32_t kMarker = 0xA5C35A;

// The block size for a picture width: width / 48, within 4..16.
int BlockSize(int width);

// Draws frame and wallMs (both modulo 2^24) into out; out must be at least 24 blocks wide and
// three high. No allocation.
void Draw(Picture& out, uint32_t frame, uint64_t wallMs);

// Reads the strip back; false when the marker row is not there.
bool Read(const Picture& in, uint32_t& frame, uint32_t& wallMs);

// CLOCK_REALTIME in milliseconds.
uint64_t WallClockMs();

}  // namespace timecode
}  // namespace lvmedia
