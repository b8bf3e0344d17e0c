#pragma once

#include <cstdint>
#include <string>

#include "lvmedia/DateTime.h"
#include "lvmedia/Picture.h"

namespace lvmedia {

// A moving test picture: scrolling colour bars, a bouncing white square, and a caption box with
// the channel value ("CH 17"), the clock ("12:34:56") and the frame number ("#000042"). For the
// multi-picture values 17 to 25 a grid of tiles, each labelled with its camera number, is drawn
// too (17: cameras 1-4 in 2 x 2, ..., 25: 1-16 in 4 x 4). Every frame differs from the one
// before, and the same arguments always give the same picture.
class TestPattern {
public:
    // Size of the pictures Render fills (even, at least 16 x 16).
    TestPattern(int width, int height);

    // Draws frame `frameIndex` into `out`, which must have the pattern's size. No allocation.
    void Render(uint32_t frameIndex, int channelValue, const DateTime& clock, Picture& out) const;

    // Pixel scale of the caption font (each font pixel is scale x scale picture pixels).
    int TextScale() const { return m_scale; }

private:
    void DrawText(Picture& out, int x, int y, const char* text, int scale) const;
    void DrawLayout(Picture& out, int firstCamera, int cameras, int columns, int scale) const;
    void FillRect(Picture& out, int x, int y, int w, int h, uint8_t luma) const;

    int m_width;
    int m_height;
    int m_scale;
};

}  // namespace lvmedia
