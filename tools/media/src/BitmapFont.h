#pragma once

#include <cstdint>

namespace lvmedia {

// A 5 x 7 pixel font for the test pattern's captions: digits, ':', '-', '#', '/', ' ' and the
// capital letters. Rows are top to bottom; bit 4 of a row is the leftmost pixel.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// The glyph of c, or nullptr when the font has none (lower-case letters map to capitals).
const uint8_t* GlyphFor(char c);

}  // namespace lvmedia
