#pragma once

#include <cstdint>
#include <memory>

#include "player/ColourTables.h"
#include "player/VideoWindow.h"

// What the player draws pictures with.
class IVideoRenderer {
public:
    virtual ~IVideoRenderer() = default;
    // Caller's thread (Player_Open). Binds the window (not owned; it outlives the renderer).
    // nWidth x nHeight is the size asked for at open and is not used for drawing. Answers 0,
    // or -1 without a window.
    virtual int Init(VideoWindow* pWindow, int32_t nWidth, int32_t nHeight) = 0;
    // Decoding thread (the display timer's). Draws one I420 picture (tightly packed planes,
    // borrowed for the call) over the whole client area, turned a quarter turn counter-clockwise
    // when bRotate is set. Answers 0 when drawn or when there was nothing to draw (empty client
    // area, a size that is odd or not positive), -1 when the window could not show it.
    virtual int Draw(bool bRotate, const uint8_t* pY, const uint8_t* pU, const uint8_t* pV,
                     int32_t nWidth, int32_t nHeight) = 0;
};

// Converts pictures to bottom-up 24-bit BGR through the colour tables and presents them to a
// VideoWindow. Its buffers (the BGR bitmap, the turned planes) are kept and only reallocated
// when the picture size changes, so drawing in steady state allocates nothing.
class CVideoRenderer : public IVideoRenderer {
public:
    CVideoRenderer();
    ~CVideoRenderer() override;
    CVideoRenderer(const CVideoRenderer&) = delete;
    CVideoRenderer& operator=(const CVideoRenderer&) = delete;

    // Also builds the colour tables.
    int Init(VideoWindow* pWindow, int32_t nWidth, int32_t nHeight) override;
    int Draw(bool bRotate, const uint8_t* pY, const uint8_t* pU, const uint8_t* pV, int32_t nWidth,
             int32_t nHeight) override;

    // The last converted picture (bottom-up BGR), its width and height; for snapshots. Read it
    // on the drawing thread, or once drawing has stopped.
    const uint8_t* Bitmap() const { return m_bgr.get(); }
    int32_t BitmapWidth() const { return m_nBitmapWidth; }
    int32_t BitmapHeight() const { return m_nBitmapHeight; }
    const CColourTables& Tables() const { return *m_tables; }

private:
    // Grows buf to at least bytes (contents not kept); false when memory could not be had.
    static bool Reserve(std::unique_ptr<uint8_t[]>& buf, size_t& capacity, size_t bytes);

    VideoWindow* m_pWindow = nullptr;
    std::unique_ptr<CColourTables> m_tables;
    std::unique_ptr<uint8_t[]> m_bgr;
    size_t m_nBgrCapacity = 0;
    int32_t m_nBitmapWidth = 0;
    int32_t m_nBitmapHeight = 0;
    std::unique_ptr<uint8_t[]> m_turned;  // Y, U and V planes of the turned picture
    size_t m_nTurnedCapacity = 0;
};
