#pragma once

#include <cstdint>

// The window the player draws into: the client area's size and a way to show one picture
// stretched over all of it. The player never owns its window; the window outlives every
// renderer that draws into it.
class VideoWindow {
public:
    virtual ~VideoWindow() = default;

    // Size of the client area in pixels. Called on the display timer's thread (any thread may
    // call it). 0 x 0 (or a negative value) means there is nothing to draw into.
    virtual void GetClientSize(int32_t& nWidth, int32_t& nHeight) const = 0;

    // Shows a bottom-up 24-bit picture, stretched over the whole client area. Called on the
    // display timer's thread, one picture at a time. pBgr holds nHeight rows of nWidth * 3 bytes
    // (blue, green, red), no padding, the picture's top row last. The bytes are borrowed for the
    // call only: an implementation that paints later (on its GUI thread) copies them first.
    // Answers false when the picture could not be shown (no drawing resource).
    virtual bool Present(const uint8_t* pBgr, int32_t nWidth, int32_t nHeight) = 0;
};
