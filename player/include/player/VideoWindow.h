#pragma once

#include <cstddef>
#include <cstdint>

// How a window takes the pixels it is given.
enum class PresentFormat {
    Bgr24BottomUp,  // blue, green, red; the picture's top row last (a device-independent bitmap)
    Bgrx32TopDown,  // 32-bit words 0xFFRRGGBB in little-endian order, top row first
};

// A buffer of the window's that the renderer draws the next image straight into.
struct PresentTarget {
    // The image's first byte in memory, in Format() (bottom-up: its bottom row).
    uint8_t* pPixels = nullptr;
    // Bytes from one row to the next in memory: at least the width times 3 or 4.
    ptrdiff_t nRowBytes = 0;
    // Which of the window's buffers it is, below kMaxPresentBuffers.
    uint32_t nBuffer = 0;
    // The buffer still holds the last image the renderer drew into this same buffer (same size,
    // nothing else wrote it), so what did not change need not be drawn again.
    bool bKept = false;
};
constexpr uint32_t kMaxPresentBuffers = 4;

// The window the player draws into: the size of its target area and a way to show one image of
// exactly that size. The renderer scales the picture to the target and adds the bars, so the
// window shows what it gets without scaling. The player never owns its window; the window
// outlives every renderer that draws into it.
class VideoWindow {
public:
    virtual ~VideoWindow() = default;

    // Size of the target area (the client area) in pixels. Called on the decoding thread (any
    // thread may call it). 0 x 0 (or a negative value) means there is nothing to draw into.
    virtual void GetClientSize(int32_t& nWidth, int32_t& nHeight) const = 0;

    // The format Present's pixels come in. Called on the decoding thread; it must not change
    // while a renderer draws into the window.
    virtual PresentFormat Format() const { return PresentFormat::Bgr24BottomUp; }

    // Optional. Called on the decoding thread before each Present: whether the picture in the
    // image is turned a quarter turn (a window that maps keys to directions follows it).
    virtual void SetTurned(bool /*bTurned*/) {}

    // Shows one image of nWidth x nHeight pixels (the client size the renderer last read) in
    // Format(), rows tightly packed (nWidth * 3 or nWidth * 4 bytes). Called on the decoding
    // thread, one image at a time. The bytes are borrowed for the call only: an implementation
    // that paints later (on its GUI thread) copies them first. Answers false when the image
    // could not be shown (no drawing resource).
    virtual bool Present(const uint8_t* pPixels, int32_t nWidth, int32_t nHeight) = 0;

    // Optional, in place of Present, so the image is made where the window paints it from
    // without a copy. Called on the decoding thread: a buffer of nWidth x nHeight pixels in
    // Format() for the next image; false when the window has none (the renderer then draws into
    // its own image and calls Present). Each true is followed by one EndPresent, which shows the
    // image drawn (bShow) or drops it (the drawing failed) and answers whether it was shown.
    virtual bool BeginPresent(int32_t /*nWidth*/, int32_t /*nHeight*/, PresentTarget& /*target*/) {
        return false;
    }
    virtual bool EndPresent(bool bShow) { return bShow; }

    // Optional, any thread: whether the window can be seen now. A hidden window (minimised,
    // covered by another view, not laid out) is not drawn into, and after a few seconds its
    // pictures are not even decoded until it is shown again.
    virtual bool IsShown() const { return true; }
};
